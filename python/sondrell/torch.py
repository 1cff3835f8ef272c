"""Waveform transforms for PyTorch: ``PitchShift``, ``TimbreShift`` and
``TimeStretch``.

    from sondrell.torch import PitchShift
    augment = PitchShift(16000, semitones=(-3, 3), seed=7)
    shifted = augment(waveform)          # (..., time), float32 or float64, CPU

A transform takes a CPU tensor shaped (time,), (channels, time) or
(batch, channels, time): the last dimension is time and every other row is
processed as a signal of its own (the chains of a stream are independent, so
this equals processing the rows together). A tensor whose last axis is
shorter than another of its axes is refused (a (time, channels) tensor as
soundfile reads it: transpose it first). Shape (but for ``TimeStretch``'s
time axis) and dtype are kept; the output carries no gradient (the chains
are not differentiable).

A range such as ``semitones=(-3, 3)`` draws a new setting uniformly from the
range on every call. The draws come from a NumPy generator seeded from
``seed``: the transform pickles and deep-copies with its state, so
``torch.save`` and a spawning ``DataLoader`` work. In each ``DataLoader``
worker the generator is seeded anew from the transform's seed and the
worker's seed (``torch.utils.data.get_worker_info().seed``), so the workers
draw apart, and a run is reproducible for a given base seed of the loader
(``torch.manual_seed`` or its ``generator``). ``quality`` and
``keep_formants`` choose the sound mode as for :func:`sondrell.process`.
"""

import numbers
import secrets

import numpy as np
import torch

from . import _settings
from . import process as _process

__all__ = ["PitchShift", "TimbreShift", "TimeStretch"]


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


def _seed(seed):
    if seed is None:
        return secrets.randbits(63)
    if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or seed < 0:
        raise TypeError(f"seed must be a non-negative integer or None, not {seed!r}")
    return int(seed)


class _Shift(torch.nn.Module):
    _setting = ""  # the keyword of sondrell.process that the drawn value feeds

    def __init__(self, sample_rate, value_range, seed, adv, quality, keep_formants):
        super().__init__()
        self.sample_rate = _settings.sample_rate(sample_rate)
        self.low, self.high = value_range
        self.adv = _settings._integer("adv", adv, _settings.MIN_ADV, _settings.MAX_ADV)
        _settings.quality_value(quality, keep_formants)
        self.quality = quality
        self.keep_formants = bool(keep_formants)
        self.seed = _seed(seed)
        self.rng = np.random.default_rng(self.seed)
        self._worker = None  # (worker id, worker seed) the generator was seeded for

    def draw(self):
        """The setting for the next call (in a DataLoader worker, from the
        generator seeded for that worker)."""
        info = torch.utils.data.get_worker_info()
        if info is not None and self._worker != (info.id, info.seed):
            self._worker = (info.id, info.seed)
            self.rng = np.random.default_rng([self.seed, info.seed])
        if self.low == self.high:
            return self.low
        return self.low + (self.high - self.low) * float(self.rng.random())

    def forward(self, waveform):
        """The waveform (..., time) processed at the next drawn setting."""
        if not isinstance(waveform, torch.Tensor):
            raise TypeError(f"waveform must be a torch.Tensor, not {type(waveform).__name__}")
        if waveform.device.type != "cpu":
            raise ValueError(f"waveform must be on the CPU, not {waveform.device}")
        if waveform.dtype not in (torch.float32, torch.float64):
            raise TypeError(f"waveform must be float32 or float64, not {waveform.dtype}")
        if waveform.dim() < 1:
            raise ValueError("waveform must have a time dimension (..., time)")
        shape = tuple(waveform.shape)
        if waveform.dim() > 1 and shape[-1] < max(shape[:-1]):
            raise ValueError(f"waveform of shape {shape} has its last axis shorter than another; the layout is "
                             f"(..., time) with time last (a (time, channels) tensor as soundfile reads it "
                             f"needs .T first)")
        value = self.draw()
        rows = waveform.detach().reshape(-1, shape[-1]).numpy()
        # Up to eight rows at a time, as the channels of one stream.
        out = np.concatenate([_process(rows[start:start + _settings._core.MAX_CHANNELS], self.sample_rate,
                                       adv=self.adv, quality=self.quality, keep_formants=self.keep_formants,
                                       channels_first=True, **{self._setting: value})
                              for start in range(0, rows.shape[0], _settings._core.MAX_CHANNELS)])
        return torch.from_numpy(out).reshape(shape[:-1] + (out.shape[-1],))

    def extra_repr(self):
        text = f"sample_rate={self.sample_rate}, {self._setting}=({self.low:g}, {self.high:g}), adv={self.adv}"
        if self.quality != "faithful":
            text += f", quality={self.quality!r}, keep_formants={self.keep_formants}"
        return text + f", seed={self.seed}"


class PitchShift(_Shift):
    """Moves the pitch by ``semitones`` (-12..12, or a (low, high) range drawn
    uniformly on each call). ``seed``: the generator's seed (None: a random
    one); ``adv``, ``quality``, ``keep_formants`` as for sondrell.process."""

    _setting = "semitones"

    def __init__(self, sample_rate, semitones=0.0, *, seed=None, adv=_settings.DEFAULT_ADV,
                 quality=_settings.DEFAULT_QUALITY, keep_formants=False):
        super().__init__(sample_rate, _range("semitones", semitones, _settings.MIN_SEMITONES,
                                             _settings.MAX_SEMITONES), seed, adv, quality, keep_formants)


class TimbreShift(_Shift):
    """Moves the formants by the factor ``ratio`` (0.5..2.0, or a (low, high)
    range drawn uniformly on each call); the other arguments as for
    PitchShift."""

    _setting = "timbre_ratio"

    def __init__(self, sample_rate, ratio=1.0, *, seed=None, adv=_settings.DEFAULT_ADV,
                 quality=_settings.DEFAULT_QUALITY, keep_formants=False):
        super().__init__(sample_rate, _range("ratio", ratio, _settings.MIN_TIMBRE_RATIO, _settings.MAX_TIMBRE_RATIO),
                         seed, adv, quality, keep_formants)


class TimeStretch(_Shift):
    """Changes the duration by ``time_ratio`` (output length / input length,
    0.25..4, or a (low, high) range drawn uniformly on each call) in the
    clean sound mode, keeping the pitch and the formants: the time axis
    becomes round(time x ratio) long. ``seed`` as for PitchShift;
    ``keep_formants`` has no effect without a pitch change and is taken for
    symmetry with the other transforms."""

    _setting = "time_ratio"

    def __init__(self, sample_rate, time_ratio=1.0, *, seed=None, keep_formants=False):
        super().__init__(sample_rate, _range("time_ratio", time_ratio, _settings.MIN_TIME_RATIO,
                                             _settings.MAX_TIME_RATIO), seed, _settings.DEFAULT_ADV, "clean", keep_formants)
