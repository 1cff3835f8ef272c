"""Waveform transforms for PyTorch: ``PitchShift`` and ``TimbreShift``.

    from sondrell.torch import PitchShift
    augment = PitchShift(16000, semitones=(-3, 3), seed=7)
    shifted = augment(waveform)          # (..., time), float32 or float64, CPU

A transform takes a CPU tensor shaped (time,), (channels, time) or
(batch, channels, time): the last dimension is time and every other row is
processed as a signal of its own (the chains of a stream are independent, so
this equals processing the rows together). Shape and dtype are kept; the
output carries no gradient (the chains are not differentiable).

A range such as ``semitones=(-3, 3)`` draws a new setting uniformly from the
range on every call, from the transform's own generator: two transforms made
with the same seed give the same sequence of outputs. ``quality`` and
``keep_formants`` choose the sound mode as for :func:`sondrell.process`, e.g.
``PitchShift(16000, semitones=(-3, 3), quality="clean", keep_formants=True)``
changes the pitch while the voice keeps its formants.
"""

import numbers

import numpy as np
import torch

from . import _settings
from . import process as _process

__all__ = ["PitchShift", "TimbreShift"]


def _range(name, value, low, high):
    """(low, high) of a setting given as one number or a pair, checked."""
    if isinstance(value, (tuple, list)):
        if len(value) != 2:
            raise ValueError(f"{name} must be a number or a (low, high) pair")
        first, last = (_settings._real(name, v, low, high) for v in value)
        if first > last:
            raise ValueError(f"{name} range ({first:g}, {last:g}) has low above high")
        return first, last
    if isinstance(value, numbers.Real):
        value = _settings._real(name, value, low, high)
        return value, value
    raise TypeError(f"{name} must be a number or a (low, high) pair, not {type(value).__name__}")


class _Shift(torch.nn.Module):
    _setting = ""  # the keyword of sondrell.process that the drawn value feeds

    def __init__(self, sample_rate, value_range, seed, adv, quality, keep_formants):
        super().__init__()
        self.sample_rate = _settings.sample_rate(sample_rate)
        self.low, self.high = value_range
        self.adv = _settings._integer("adv", adv, 0, 100)
        _settings.quality_value(quality, keep_formants)
        self.quality = quality
        self.keep_formants = bool(keep_formants)
        self.generator = torch.Generator()
        if seed is None:
            self.generator.seed()
        else:
            self.generator.manual_seed(int(seed))

    def draw(self):
        """The setting for the next call."""
        if self.low == self.high:
            return self.low
        unit = torch.rand((), generator=self.generator, dtype=torch.float64).item()
        return self.low + (self.high - self.low) * unit

    def forward(self, waveform):
        if not isinstance(waveform, torch.Tensor):
            raise TypeError(f"waveform must be a torch.Tensor, not {type(waveform).__name__}")
        if waveform.device.type != "cpu":
            raise ValueError(f"waveform must be on the CPU, not {waveform.device}")
        if waveform.dtype not in (torch.float32, torch.float64):
            raise TypeError(f"waveform must be float32 or float64, not {waveform.dtype}")
        if waveform.dim() < 1:
            raise ValueError("waveform must have a time dimension (..., time)")
        value = self.draw()
        rows = waveform.detach().reshape(-1, waveform.shape[-1]).numpy()
        out = np.empty_like(rows)
        for start in range(0, rows.shape[0], _settings._core.MAX_CHANNELS):
            # Up to eight rows at a time, as the channels of one stream.
            block = rows[start:start + _settings._core.MAX_CHANNELS].T
            out[start:start + block.shape[1]] = _process(np.ascontiguousarray(block), self.sample_rate,
                                                          adv=self.adv, quality=self.quality,
                                                          keep_formants=self.keep_formants,
                                                          **{self._setting: value}).T
        return torch.from_numpy(out).reshape(waveform.shape)

    def extra_repr(self):
        text = f"sample_rate={self.sample_rate}, {self._setting}=({self.low:g}, {self.high:g}), adv={self.adv}"
        if self.quality != "faithful":
            text += f", quality={self.quality!r}, keep_formants={self.keep_formants}"
        return text


class PitchShift(_Shift):
    """Moves the pitch by ``semitones`` (-12..12, or a (low, high) range)."""

    _setting = "semitones"

    def __init__(self, sample_rate, semitones=0.0, *, seed=None, adv=25, quality="faithful", keep_formants=False):
        super().__init__(sample_rate, _range("semitones", semitones, _settings.MIN_SEMITONES,
                                             _settings.MAX_SEMITONES), seed, adv, quality, keep_formants)


class TimbreShift(_Shift):
    """Moves the formants by the factor ``ratio`` (0.5..2.0, or a (low, high)
    range, drawn uniformly)."""

    _setting = "timbre_ratio"

    def __init__(self, sample_rate, ratio=1.0, *, seed=None, adv=25, quality="faithful", keep_formants=False):
        super().__init__(sample_rate, _range("ratio", ratio, _settings.MIN_RATIO, _settings.MAX_RATIO), seed, adv,
                         quality, keep_formants)
