"""Voice Vantrel from Python: pitch and timbre changes of voices.

    import sondrell
    lowered = sondrell.process(samples, 44100, semitones=-3)

The settings are the same for every entry point and follow the
``sondrell process`` command: at most one pitch setting (``semitones``,
``cents``, ``ratio`` or the amount ``pitch``), at most one timbre setting
(``timbre``, ``timbre_semitones``, ``timbre_ratio``), ``adv``, and the sound
mode ``quality`` ("faithful", "clean" or "live", with ``keep_formants`` for
the clean one). Samples are float32 or float64 in the -1..1 scale, shaped
``(frames,)`` or ``(frames, channels)`` (soundfile's layout; give
``channels_first=True`` for ``(channels, frames)``). The output is aligned
with the input sample for sample and equals the command's.

docs/python.md in the source tree is the guide: layout, units, latency,
threads, errors, PyTorch (``sondrell.torch``) and corpora (``sondrell.corpus``).
"""

import math
import warnings

import numpy as np

from . import _core, _settings
from ._settings import amount_of_ratio
from .files import process_file

__all__ = ["process", "Stream", "process_file", "amount_of_ratio", "ClippingWarning", "MAX_CHANNELS"]
__version__ = "1.0"

MAX_CHANNELS = _core.MAX_CHANNELS
# The level a whole output takes, as the sondrell command takes it (the core's
# ranges).
_GAIN_DB = _core.FILE_GAIN_DB
_PEAK_DB = _core.NORMALIZE_PEAK_DB


class ClippingWarning(UserWarning):
    """The output holds samples beyond full scale (``warnings.warn``); the
    message gives the ``gain`` that brings the peak below it."""


def _as_frames(samples, what="samples", channels_first=None):
    """samples as a C-contiguous native-order (frames, channels) array, and
    whether it came in one dimension. channels_first None takes (frames,
    channels) and refuses a shape with more channels than frames."""
    if not isinstance(samples, np.ndarray):
        raise TypeError(f"{what} must be a NumPy array, not {type(samples).__name__}")
    if samples.dtype.kind != "f" or samples.dtype.itemsize not in (4, 8):
        raise TypeError(f"{what} must be float32 or float64, not {samples.dtype}")
    if samples.ndim not in (1, 2):
        raise ValueError(f"{what} must have shape (frames,) or (frames, channels), not {samples.shape}")
    if channels_first is not None and not isinstance(channels_first, (bool, np.bool_)):
        raise TypeError(f"channels_first must be True or False, not {type(channels_first).__name__}")
    one_dimensional = samples.ndim == 1
    frames = samples.reshape(-1, 1) if one_dimensional else samples
    if channels_first and not one_dimensional:
        frames = frames.T
    elif channels_first is None and frames.shape[1] > 1 and frames.shape[1] >= frames.shape[0]:
        raise ValueError(f"{what} of shape {samples.shape} read as (frames, channels) would have more channels "
                         f"than frames; give channels_first=True for a (channels, frames) array, or "
                         f"channels_first=False to take it as (frames, channels)")
    if not 1 <= frames.shape[1] <= MAX_CHANNELS:
        layout = "(channels, frames)" if channels_first else "(frames, channels)"
        subject = "the block has" if what == "block" else f"the {what} have"
        raise ValueError(f"{subject} {frames.shape[1]} channels; 1 to {MAX_CHANNELS} are supported "
                         f"(the shape {samples.shape} is read as {layout})")
    native = frames.dtype.newbyteorder("=")
    return np.ascontiguousarray(frames, dtype=native), one_dimensional


def _gain_factor(result, gain, normalize):
    """The factor the level settings give for this output: gain (dB), or
    normalize (True: -1 dBFS, or a peak level in dBFS) from its peak, as the
    sondrell command computes them. Raises ValueError for bad values."""
    if isinstance(gain, bool) or not isinstance(gain, (int, float, np.floating, np.integer)) \
            or not math.isfinite(gain) or not _GAIN_DB[0] <= gain <= _GAIN_DB[1]:
        raise ValueError(f"gain must be a number of decibels from {_GAIN_DB[0]:g} to {_GAIN_DB[1]:g}, not {gain!r}")
    if normalize is None or normalize is False:
        return 10.0 ** (gain / 20.0)
    if normalize is True:
        normalize = _core.DEFAULT_NORMALIZE_PEAK_DB
    if isinstance(normalize, bool) or not isinstance(normalize, (int, float, np.floating, np.integer)) \
            or not math.isfinite(normalize) or not _PEAK_DB[0] <= normalize <= _PEAK_DB[1]:
        raise ValueError(f"normalize must be True or a peak level in dBFS from {_PEAK_DB[0]:g} to {_PEAK_DB[1]:g}, "
                         f"not {normalize!r}")
    if gain != 0:
        raise ValueError("give gain or normalize, not both")
    peak = float(np.max(np.abs(result))) if result.size else 0.0
    return 10.0 ** (normalize / 20.0) / peak if peak > 0.0 else 1.0


def _warn_clipping(count, peak, gain, kept=True):
    """The command's clipping warning, through warnings.warn."""
    if count == 0:
        return
    peak_db = 20.0 * math.log10(peak)
    advice = gain - (math.floor(peak_db * 10.0) + 1.0) / 10.0
    what = "samples above full scale" if kept else "samples clipped at full scale"
    warnings.warn(f"{count} {what} (peak {peak_db:+.1f} dBFS); lower the level with gain={advice:.1f} or use "
                  "normalize=True", ClippingWarning, stacklevel=3)


def _scaled(result, factor):
    """result times factor, formed in double precision as the command's
    level stage forms it."""
    if factor == 1.0:
        return result
    return (result.astype(np.float64) * factor).astype(result.dtype)


def _processed(samples, sample_rate, settings, channels_first=None, caller="process"):
    """(the chains' output as (frames, channels), whether the input was 1-D)
    for settings without the level ones (a dict this takes apart)."""
    rate = _settings.sample_rate(sample_rate)
    amounts = _settings.amounts(settings.pop("semitones", None), settings.pop("ratio", None),
                                settings.pop("pitch", None), settings.pop("timbre", None),
                                settings.pop("timbre_ratio", None), settings.pop("adv", _settings.DEFAULT_ADV),
                                settings.pop("quality", "faithful"), settings.pop("keep_formants", False),
                                cents=settings.pop("cents", None),
                                timbre_semitones=settings.pop("timbre_semitones", None))
    time_ratio = _settings.time_ratio(settings.pop("time_ratio", 1.0), amounts.quality)
    if settings:
        raise TypeError(f"{caller}() got an unexpected keyword argument {sorted(settings)[0]!r}")
    frames, one_dimensional = _as_frames(samples, channels_first=channels_first)
    return _core.process(frames, rate, *amounts, time_ratio), one_dimensional


def process(samples, sample_rate, *, semitones=None, cents=None, ratio=None, pitch=None, timbre=None,
            timbre_semitones=None, timbre_ratio=None, adv=_settings.DEFAULT_ADV, quality=_settings.DEFAULT_QUALITY,
            keep_formants=False,
            time_ratio=1.0, gain=0.0, normalize=None, channels_first=None):
    """Processes a whole signal and returns an array of the same shape and
    dtype, aligned with the input sample for sample (with time_ratio, as
    long as the input times the ratio).

    samples: float32 or float64, -1..1, shaped (frames,) or (frames,
    channels) with 1 to 8 channels; with channels_first=True (channels,
    frames). A 2-D array with more columns than rows is refused unless
    channels_first says how to read it. sample_rate: samples per second
    (1000..384000).

    Pitch (one of): semitones (-12..12), cents (-1200..1200), ratio
    (0.5..2.0) or pitch (the amount, -100..100). Timbre (one of): timbre
    (amount), timbre_semitones, timbre_ratio. adv (0..100): how much of the
    spectrum the timbre moves. quality: "faithful" (default), "clean" (with
    keep_formants=True: formants kept while the pitch moves) or "live" (about
    20 ms of delay, formants kept by itself).

    time_ratio (0.25..4, the clean modes only): the output's length over
    the input's, with the pitch and formants as set; the output has
    round(frames x time_ratio) frames, halves rounded up (2 is half as fast,
    0.5 twice as fast).

    gain: decibels applied to the output; normalize: True (-1 dBFS) or a
    peak level in dBFS. Samples beyond full scale are kept and reported with
    a ClippingWarning that gives a gain that avoids them.

    Raises TypeError or ValueError naming the setting. Releases the GIL while
    the chains run: threads process arrays in parallel.
    """
    settings = dict(semitones=semitones, cents=cents, ratio=ratio, pitch=pitch, timbre=timbre,
                    timbre_semitones=timbre_semitones, timbre_ratio=timbre_ratio, adv=adv, quality=quality,
                    keep_formants=keep_formants, time_ratio=time_ratio)
    result, one_dimensional = _processed(samples, sample_rate, settings, channels_first)
    factor = _gain_factor(result, gain, normalize)
    result = _scaled(result, factor)
    over = np.abs(result) > 1.0
    if over.any():
        _warn_clipping(int(np.count_nonzero(over)), float(np.max(np.abs(result))), 20.0 * math.log10(factor))
    if one_dimensional:
        return result.reshape(-1)
    return np.ascontiguousarray(result.T) if channels_first else result


class Stream:
    """Block-by-block processing for live and chunked use, with settings that
    change while it runs.

    ``process(block)`` returns a block of the same length, shape and dtype.
    The output is ``latency`` samples of silence followed by exactly what
    :func:`process` gives for the whole input at the stream's settings: the
    input delayed by exactly ``latency``. ``flush()`` returns the last
    ``latency`` samples (as if silence followed) and leaves the stream empty,
    ready for a new input. ``latency`` is one value per sample rate, whatever
    the settings, so that settings can change without the output moving.

    A stream opened with ``quality="live"`` serves the live mode alone, at
    its short latency (at most 20 ms from 32 kHz up); ``set()`` then refuses
    other modes (ValueError). Any other stream serves every mode, the live
    one included, at the latency of the slowest (about 190 ms at 44.1 kHz).

    ``set(**settings)`` changes settings mid-stream, as the LV2 plug-in's
    controls do: from the next sample processed a second set of chains,
    configured for the new settings and primed from the recent input, is
    crossfaded in over 25 ms (equal power), without a gap. The new chains
    are prepared on the thread that calls ``process`` (GIL released). One
    change runs at a time: settings given during a crossfade take effect
    where it ends, the latest of them only. Before the first sample (and
    after ``flush()``) the settings simply apply.

    Blocks are shaped (frames,) for a mono stream or (frames, channels).
    Calls from several threads are taken one at a time.
    """

    def __init__(self, sample_rate, channels=1, *, semitones=None, cents=None, ratio=None, pitch=None,
                 timbre=None, timbre_semitones=None, timbre_ratio=None, adv=_settings.DEFAULT_ADV,
                 quality=_settings.DEFAULT_QUALITY, keep_formants=False):
        self.sample_rate = _settings.sample_rate(sample_rate)
        if isinstance(channels, bool) or not isinstance(channels, (int, np.integer)):
            raise TypeError(f"channels must be an integer, not {type(channels).__name__}")
        if not 1 <= channels <= MAX_CHANNELS:
            raise ValueError(f"channels {channels} is outside 1..{MAX_CHANNELS}")
        self.channels = int(channels)
        self.settings = _settings.amounts(semitones, ratio, pitch, timbre, timbre_ratio, adv, quality, keep_formants,
                                          cents=cents, timbre_semitones=timbre_semitones)
        self._stream = _core.Stream(self.sample_rate, self.channels, *self.settings)
        self._dtype = np.dtype(np.float32)
        self._one_dimensional = self.channels == 1

    @property
    def latency(self):
        """Samples by which the output lags the input: one value per sample
        rate (and, for a live stream, the live mode's own)."""
        return self._stream.latency

    @property
    def live(self):
        """True for a stream opened in the live mode (it stays in it)."""
        return self._stream.live_only

    def set(self, *, semitones=None, cents=None, ratio=None, pitch=None, timbre=None, timbre_semitones=None,
            timbre_ratio=None, adv=None, quality=None, keep_formants=None):
        """Changes the settings given; the others keep their values. The
        arguments are those of the constructor, under the same rules (at most
        one pitch and one timbre setting; a pitch setting replaces the pitch
        however it was given). ``quality="faithful"`` alone also ends
        ``keep_formants``. A live stream takes ``quality="live"`` only; any
        other stream may switch to the live mode (at its own latency). Bad
        arguments raise TypeError or ValueError and leave the stream as it
        was. The change is crossfaded in from the next sample processed;
        ``settings`` shows the new amounts at once."""
        new = _settings.updated(self.settings, semitones, ratio, pitch, timbre, timbre_ratio, adv, quality,
                                keep_formants, cents=cents, timbre_semitones=timbre_semitones)
        self._stream.set(*new)
        self.settings = new

    def process(self, block):
        """The next block: same shape, length and dtype, ``latency`` behind."""
        frames, one_dimensional = _as_frames(block, "block", channels_first=False)
        if frames.shape[1] != self.channels:
            raise ValueError(f"the block has {frames.shape[1]} channels; the stream has {self.channels} "
                             "(blocks are (frames, channels))")
        result = self._stream.process(frames)
        self._dtype = frames.dtype
        self._one_dimensional = one_dimensional
        return result.reshape(-1) if one_dimensional else result

    def flush(self):
        """The remaining ``latency`` samples, in the dtype and shape of the last
        block; the stream then starts anew, on the latest settings."""
        result = self._stream.flush(self._dtype)
        return result.reshape(-1) if self._one_dimensional else result
