from typing import NamedTuple, Optional, Tuple

MIN_SEMITONES: float
MAX_SEMITONES: float
MIN_CENTS: float
MAX_CENTS: float
MIN_RATIO: float
MAX_RATIO: float
MIN_TIMBRE_SEMITONES: float
MAX_TIMBRE_SEMITONES: float
MIN_TIMBRE_RATIO: float
MAX_TIMBRE_RATIO: float
MIN_AMOUNT: int
MAX_AMOUNT: int
MIN_ADV: int
MAX_ADV: int
DEFAULT_ADV: int
QUALITIES: Tuple[str, ...]
DEFAULT_QUALITY: str
MIN_TIME_RATIO: float
MAX_TIME_RATIO: float

class Amounts(NamedTuple):
    pitch: int = ...
    timbre: int = ...
    adv: int = ...
    quality: int = ...

def amount_of_ratio(ratio: float) -> int: ...
def quality_name(quality: int) -> str: ...
def quality_value(quality: str = ..., keep_formants: bool = ...) -> int: ...
def amounts(semitones: Optional[float] = ..., ratio: Optional[float] = ..., pitch: Optional[int] = ...,
            timbre: Optional[int] = ..., timbre_ratio: Optional[float] = ..., adv: int = ..., quality: str = ...,
            keep_formants: bool = ..., *, cents: Optional[float] = ...,
            timbre_semitones: Optional[float] = ...) -> Amounts: ...
def time_ratio(value: float, quality: int) -> float: ...
def sample_rate(value: int) -> int: ...
