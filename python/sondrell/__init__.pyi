from os import PathLike
from typing import Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from ._settings import Amounts, amount_of_ratio as amount_of_ratio
from .files import process_file as process_file

__version__: str
MAX_CHANNELS: int

Quality = Literal["faithful", "clean", "live"]
FloatArray = npt.NDArray[Union[np.float32, np.float64]]

class ClippingWarning(UserWarning): ...

def process(
    samples: FloatArray,
    sample_rate: int,
    *,
    semitones: Optional[float] = ...,
    cents: Optional[float] = ...,
    ratio: Optional[float] = ...,
    pitch: Optional[int] = ...,
    timbre: Optional[int] = ...,
    timbre_semitones: Optional[float] = ...,
    timbre_ratio: Optional[float] = ...,
    adv: int = ...,
    quality: Quality = ...,
    keep_formants: bool = ...,
    time_ratio: float = ...,
    gain: float = ...,
    normalize: Union[None, bool, float] = ...,
    channels_first: Optional[bool] = ...,
) -> FloatArray: ...

class Stream:
    sample_rate: int
    channels: int
    settings: Amounts
    def __init__(
        self,
        sample_rate: int,
        channels: int = ...,
        *,
        semitones: Optional[float] = ...,
        cents: Optional[float] = ...,
        ratio: Optional[float] = ...,
        pitch: Optional[int] = ...,
        timbre: Optional[int] = ...,
        timbre_semitones: Optional[float] = ...,
        timbre_ratio: Optional[float] = ...,
        adv: int = ...,
        quality: Quality = ...,
        keep_formants: bool = ...,
    ) -> None: ...
    @property
    def latency(self) -> int: ...
    @property
    def live(self) -> bool: ...
    def set(
        self,
        *,
        semitones: Optional[float] = ...,
        cents: Optional[float] = ...,
        ratio: Optional[float] = ...,
        pitch: Optional[int] = ...,
        timbre: Optional[int] = ...,
        timbre_semitones: Optional[float] = ...,
        timbre_ratio: Optional[float] = ...,
        adv: Optional[int] = ...,
        quality: Optional[Quality] = ...,
        keep_formants: Optional[bool] = ...,
    ) -> None: ...
    def process(self, block: FloatArray) -> FloatArray: ...
    def flush(self) -> FloatArray: ...
