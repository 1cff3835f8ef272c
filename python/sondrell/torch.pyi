from typing import Literal, Optional, Tuple, Union

import torch

_Range = Union[float, Tuple[float, float]]
_Quality = Literal["faithful", "clean", "live"]

class _Shift(torch.nn.Module):
    sample_rate: int
    low: float
    high: float
    adv: int
    quality: _Quality
    keep_formants: bool
    seed: int
    def draw(self) -> float: ...
    def forward(self, waveform: torch.Tensor) -> torch.Tensor: ...

class PitchShift(_Shift):
    def __init__(self, sample_rate: int, semitones: _Range = ..., *, seed: Optional[int] = ..., adv: int = ...,
                 quality: _Quality = ..., keep_formants: bool = ...) -> None: ...

class TimbreShift(_Shift):
    def __init__(self, sample_rate: int, ratio: _Range = ..., *, seed: Optional[int] = ..., adv: int = ...,
                 quality: _Quality = ..., keep_formants: bool = ...) -> None: ...

class TimeStretch(_Shift):
    def __init__(self, sample_rate: int, time_ratio: _Range = ..., *, seed: Optional[int] = ...,
                 keep_formants: bool = ...) -> None: ...
