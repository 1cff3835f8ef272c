"""Voice Vantrel from Python: pitch and timbre changes of voices.

    import sondrell
    lowered = sondrell.process(samples, 44100, semitones=-3)

Settings, the same for every entry point (at most one of the pitch settings
and one of the timbre settings):

- ``semitones`` (-12..12), ``ratio`` (0.5..2.0) or ``pitch`` (the amount,
  -100..100): the pitch change. The chains take amounts; a semitone count or
  ratio becomes the amount whose factor is nearest to it (factors step by
  0.005 below 1 and by 0.01 above).
- ``timbre`` (amount -100..100) or ``timbre_ratio`` (0.5..2.0): the formants.
- ``adv`` (0..100, default 25): how much of the spectrum the timbre moves.
- ``quality`` ("faithful", the default, or "clean") and ``keep_formants``
  (False): the sound mode. "faithful" is the chain as it has always sounded;
  "clean" resamples the time-scaled frames as one band-limited signal and
  realises the pitch factor exactly; with ``keep_formants=True`` (clean only)
  it also moves the formants back where they were while the pitch moves. The
  ``sondrell process`` options ``--clean`` and ``--keep-formants``.

Samples are float32 or float64 in the usual -1..1 scale, shaped (frames,) or
(frames, channels) with at most 8 channels. They reach the chains at 16-bit
scale, as the ``sondrell process`` command feeds them, so the results equal
that command's sample for sample.

``sondrell.Stream`` processes block by block, and its ``set()`` changes the
settings mid-stream with the LV2 plug-in's crossfade.

``sondrell.torch`` (PitchShift, TimbreShift) needs PyTorch;
``sondrell.corpus`` maps files over a Dask cluster.
"""

import numpy as np

from . import _core, _settings
from ._settings import amount_of_ratio
from .files import process_file

__all__ = ["process", "Stream", "process_file", "amount_of_ratio", "MAX_CHANNELS"]
__version__ = "1.0"

MAX_CHANNELS = _core.MAX_CHANNELS


def _as_frames(samples, what="samples"):
    """samples as a C-contiguous native-order (frames, channels) array, and
    whether it came in one dimension."""
    if not isinstance(samples, np.ndarray):
        raise TypeError(f"{what} must be a NumPy array, not {type(samples).__name__}")
    if samples.dtype.kind != "f" or samples.dtype.itemsize not in (4, 8):
        raise TypeError(f"{what} must be float32 or float64, not {samples.dtype}")
    if samples.ndim not in (1, 2):
        raise ValueError(f"{what} must have shape (frames,) or (frames, channels), not {samples.shape}")
    one_dimensional = samples.ndim == 1
    frames = samples.reshape(-1, 1) if one_dimensional else samples
    if not 1 <= frames.shape[1] <= MAX_CHANNELS:
        raise ValueError(f"{what} have {frames.shape[1]} channels; 1 to {MAX_CHANNELS} are supported "
                         "(shape is (frames, channels))")
    native = frames.dtype.newbyteorder("=")
    return np.ascontiguousarray(frames, dtype=native), one_dimensional


def process(samples, sample_rate, *, semitones=None, ratio=None, pitch=None, timbre=None, timbre_ratio=None,
            adv=25, quality="faithful", keep_formants=False):
    """The whole input processed: an array of the same shape and dtype (and
    length; the chains' delay is hidden). Releases the GIL while the chains
    run, so threads process arrays in parallel."""
    rate = _settings.sample_rate(sample_rate)
    amounts = _settings.amounts(semitones, ratio, pitch, timbre, timbre_ratio, adv, quality, keep_formants)
    frames, one_dimensional = _as_frames(samples)
    result = _core.process(frames, rate, *amounts)
    return result.reshape(-1) if one_dimensional else result


class Stream:
    """Block-by-block processing for live and chunked use, with settings that
    change while it runs.

    ``process(block)`` returns a block of the same length, shape and dtype.
    The output is ``latency`` samples of silence followed by exactly what
    :func:`process` gives for the whole input at the stream's settings;
    ``flush()`` returns the last ``latency`` samples (as if silence followed)
    and leaves the stream empty, ready for a new input. ``latency`` is one
    value per sample rate, whatever the settings, so that settings can change
    without the output moving in time.

    ``set(**settings)`` changes settings mid-stream, as the LV2 plug-in's
    controls do: from the next sample processed a second set of chains,
    configured for the new settings and primed from the recent input, is
    crossfaded in over 25 ms (equal power), without a gap; after the
    crossfade the output is that of the new settings. The new chains are
    prepared on the thread that calls ``process`` (at the start of the next
    call, GIL released). One change runs at a time: settings given during a
    crossfade take effect where it ends, the latest of them only. Before the
    first sample (and after ``flush()``) the settings simply apply.

    Blocks are shaped (frames,) for a mono stream or (frames, channels).
    Calls from several threads are taken one at a time.
    """

    def __init__(self, sample_rate, channels=1, *, semitones=None, ratio=None, pitch=None, timbre=None,
                 timbre_ratio=None, adv=25, quality="faithful", keep_formants=False):
        self.sample_rate = _settings.sample_rate(sample_rate)
        if isinstance(channels, bool) or not isinstance(channels, (int, np.integer)):
            raise TypeError(f"channels must be an integer, not {type(channels).__name__}")
        if not 1 <= channels <= MAX_CHANNELS:
            raise ValueError(f"channels {channels} is outside 1..{MAX_CHANNELS}")
        self.channels = int(channels)
        self.settings = _settings.amounts(semitones, ratio, pitch, timbre, timbre_ratio, adv, quality, keep_formants)
        self._stream = _core.Stream(self.sample_rate, self.channels, *self.settings)
        self._dtype = np.dtype(np.float32)
        self._one_dimensional = self.channels == 1

    @property
    def latency(self):
        """Samples by which the output lags :func:`process`: the longest
        stretch the chains take in before their first output counts, over
        every setting at this sample rate."""
        return self._stream.latency

    def set(self, *, semitones=None, ratio=None, pitch=None, timbre=None, timbre_ratio=None, adv=None,
            quality=None, keep_formants=None):
        """Changes the settings given; the others keep their values. The
        arguments are those of the constructor, under the same rules (at most
        one pitch and one timbre setting; a pitch setting replaces the pitch
        however it was given). ``quality="faithful"`` alone also ends
        ``keep_formants``. Bad arguments raise TypeError or ValueError and
        leave the stream as it was. The change is crossfaded in from the
        next sample processed; ``settings`` shows the new amounts at once."""
        new = _settings.updated(self.settings, semitones, ratio, pitch, timbre, timbre_ratio, adv, quality,
                                keep_formants)
        self._stream.set(*new)
        self.settings = new

    def process(self, block):
        frames, one_dimensional = _as_frames(block, "block")
        if frames.shape[1] != self.channels:
            raise ValueError(f"the block has {frames.shape[1]} channels; the stream has {self.channels}")
        result = self._stream.process(frames)
        self._dtype = frames.dtype
        self._one_dimensional = one_dimensional
        return result.reshape(-1) if one_dimensional else result

    def flush(self):
        """The remaining ``latency`` samples, in the dtype and shape of the last
        block; the stream then starts anew, on the latest settings."""
        result = self._stream.flush(self._dtype)
        return result.reshape(-1) if self._one_dimensional else result
