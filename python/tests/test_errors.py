"""Bad calls raise TypeError or ValueError with a message that names the
problem; nothing crashes and a stream survives a rejected block or change."""

import numpy as np
import pytest

import sondrell
from sondrell import _core

MONO = np.zeros(2000, np.float32)


def with_value(value, index=100):
    samples = np.zeros(2000, np.float32)
    samples[index] = value
    return samples


PROCESS_CASES = [
    # (id, samples, sample_rate, settings, exception, message pattern)
    ("list", [0.0] * 100, 44100, {}, TypeError, "samples must be a NumPy array, not list"),
    ("int16", np.zeros(100, np.int16), 44100, {}, TypeError, "float32 or float64, not int16"),
    ("float16", np.zeros(100, np.float16), 44100, {}, TypeError, "float32 or float64, not float16"),
    ("complex", np.zeros(100, np.complex64), 44100, {}, TypeError, "float32 or float64, not complex64"),
    ("3-D", np.zeros((10, 2, 2), np.float32), 44100, {}, ValueError, r"shape \(frames,\) or \(frames, channels\)"),
    ("0-D", np.array(0.5, np.float32), 44100, {}, ValueError, "shape"),
    ("9 channels", np.zeros((100, 9), np.float32), 44100, {}, ValueError, "9 channels; 1 to 8"),
    ("0 channels", np.zeros((100, 0), np.float32), 44100, {}, ValueError, "0 channels; 1 to 8"),
    ("NaN", with_value(np.nan), 44100, {}, ValueError, "finite"),
    ("more channels than frames", np.zeros((2, 5), np.float32), 44100, {}, ValueError,
     r"shape \(2, 5\) read as \(frames, channels\) would have more channels than frames; give channels_first=True"),
    ("square", np.zeros((8, 8), np.float32), 44100, {}, ValueError, "channels_first=True for a \\(channels, frames\\)"),
    ("channels first with 9 rows", np.zeros((9, 100), np.float32), 44100, dict(channels_first=True), ValueError,
     r"9 channels; 1 to 8 are supported \(the shape \(9, 100\) is read as \(channels, frames\)\)"),
    ("channels_first as text", np.zeros((100, 2), np.float32), 44100, dict(channels_first="yes"), TypeError,
     "channels_first must be True or False"),
    ("cents", MONO, 44100, dict(cents=1300), ValueError, r"cents 1300 is outside -1200\.\.1200"),
    ("cents and semitones", MONO, 44100, dict(cents=100, semitones=1), ValueError,
     r"at most one of semitones, cents, ratio, pitch \(got semitones, cents\)"),
    ("timbre semitones", MONO, 44100, dict(timbre_semitones=-12.5), ValueError, "timbre_semitones -12.5 is outside"),
    ("formants kept in the live mode", MONO, 44100, dict(quality="live", keep_formants=True), ValueError,
     "the live mode keeps the formants by itself"),
    ("gain too high", MONO, 44100, dict(gain=41), ValueError, "gain must be a number of decibels from -100 to 40"),
    ("gain as text", MONO, 44100, dict(gain="6"), ValueError, "gain must be a number"),
    ("normalize above 0 dBFS", MONO, 44100, dict(normalize=1), ValueError, "normalize must be True or a peak level"),
    ("gain and normalize", MONO, 44100, dict(gain=3, normalize=True), ValueError, "give gain or normalize, not both"),
    ("infinity", with_value(-np.inf), 44100, {}, ValueError, "finite"),
    ("beyond the scale", with_value(1e35), 44100, {}, ValueError, "finite"),
    ("rate too low", MONO, 999, {}, ValueError, r"sample_rate 999 is outside 1000\.\.384000"),
    ("rate too high", MONO, 384001, {}, ValueError, "sample_rate 384001 is outside"),
    ("rate as float", MONO, 44100.0, {}, TypeError, "sample_rate must be an integer"),
    ("rate as text", MONO, "44100", {}, TypeError, "sample_rate must be an integer"),
    ("pitch too high", MONO, 44100, dict(pitch=101), ValueError, r"pitch 101 is outside -100\.\.100"),
    ("pitch fraction", MONO, 44100, dict(pitch=1.5), TypeError, "pitch must be an integer amount"),
    ("pitch as bool", MONO, 44100, dict(pitch=True), TypeError, "pitch must be an integer amount"),
    ("semitones", MONO, 44100, dict(semitones=12.5), ValueError, r"semitones 12\.5 is outside -12\.\.12"),
    ("semitones NaN", MONO, 44100, dict(semitones=float("nan")), ValueError, "semitones nan is outside"),
    ("semitones text", MONO, 44100, dict(semitones="3"), TypeError, "semitones must be a number"),
    ("ratio", MONO, 44100, dict(ratio=2.5), ValueError, r"ratio 2\.5 is outside 0\.5\.\.2"),
    ("ratio zero", MONO, 44100, dict(ratio=0), ValueError, "ratio 0 is outside"),
    ("two pitches", MONO, 44100, dict(semitones=1, pitch=2), ValueError,
     r"at most one of semitones, cents, ratio, pitch \(got semitones, pitch\)"),
    ("two timbres", MONO, 44100, dict(timbre=5, timbre_ratio=1.1), ValueError, "at most one of timbre, timbre_semitones, timbre_ratio"),
    ("timbre", MONO, 44100, dict(timbre=-101), ValueError, "timbre -101 is outside"),
    ("timbre ratio", MONO, 44100, dict(timbre_ratio=0.4), ValueError, r"timbre_ratio 0\.4 is outside"),
    ("adv", MONO, 44100, dict(adv=101), ValueError, r"adv 101 is outside 0\.\.100"),
    ("adv negative", MONO, 44100, dict(adv=-1), ValueError, "adv -1 is outside"),
    ("quality unknown", MONO, 44100, dict(quality="best"), ValueError,
     "quality must be 'faithful', 'clean' or 'live', not 'best'"),
    ("quality capitalised", MONO, 44100, dict(quality="Clean"), ValueError, "not 'Clean'"),
    ("quality as number", MONO, 44100, dict(quality=1), ValueError, "quality must be 'faithful', 'clean' or 'live', not 1"),
    ("quality None", MONO, 44100, dict(quality=None), ValueError, "not None"),
    ("formants kept but faithful", MONO, 44100, dict(keep_formants=True), ValueError,
     r"keep_formants=True needs quality='clean'"),
    ("keep_formants as text", MONO, 44100, dict(quality="clean", keep_formants="yes"), TypeError,
     "keep_formants must be True or False, not str"),
    ("keep_formants as number", MONO, 44100, dict(quality="clean", keep_formants=1), TypeError,
     "keep_formants must be True or False, not int"),
    ("unknown setting", MONO, 44100, dict(speed=2), TypeError, "unexpected keyword argument 'speed'"),
]


@pytest.mark.parametrize("samples,rate,settings,error,message", [case[1:] for case in PROCESS_CASES],
                         ids=[case[0] for case in PROCESS_CASES])
def test_bad_process_calls(samples, rate, settings, error, message):
    with pytest.raises(error, match=message):
        sondrell.process(samples, rate, **settings)


STREAM_CASES = [
    ("no channels", (44100, 0), {}, ValueError, r"channels 0 is outside 1\.\.8"),
    ("9 channels", (44100, 9), {}, ValueError, r"channels 9 is outside 1\.\.8"),
    ("channels as float", (44100, 1.0), {}, TypeError, "channels must be an integer"),
    ("rate", (500, 1), {}, ValueError, "sample_rate 500 is outside"),
    ("setting", (44100, 1), dict(ratio=3), ValueError, "ratio 3 is outside"),
    ("quality", (44100, 1), dict(quality="loud"), ValueError, "quality must be 'faithful', 'clean' or 'live'"),
    ("formants kept but faithful", (44100, 2), dict(quality="faithful", keep_formants=True), ValueError,
     "keep_formants=True needs quality='clean'"),
]


@pytest.mark.parametrize("arguments,settings,error,message", [case[1:] for case in STREAM_CASES],
                         ids=[case[0] for case in STREAM_CASES])
def test_bad_streams(arguments, settings, error, message):
    with pytest.raises(error, match=message):
        sondrell.Stream(*arguments, **settings)


BLOCK_CASES = [
    ("wrong channel count", np.zeros((64, 2), np.float32), ValueError, "the block has 2 channels; the stream has 1"),
    ("int32", np.zeros(64, np.int32), TypeError, "block must be float32 or float64, not int32"),
    ("NaN", np.full(64, np.nan, np.float32), ValueError, "finite"),
    ("3-D", np.zeros((4, 4, 4), np.float32), ValueError, "block must have shape"),
]


@pytest.mark.parametrize("block,error,message", [case[1:] for case in BLOCK_CASES],
                         ids=[case[0] for case in BLOCK_CASES])
def test_a_rejected_block_leaves_the_stream_as_it_was(voice, block, error, message):
    samples, rate = voice
    clip = samples[:20000]
    stream = sondrell.Stream(rate, 1, pitch=-20)
    first = stream.process(clip[:9000])
    with pytest.raises(error, match=message):
        stream.process(block)
    out = np.concatenate([first, stream.process(clip[9000:]), stream.flush()])
    np.testing.assert_array_equal(out[stream.latency:], sondrell.process(clip, rate, pitch=-20))


SET_CASES = [
    # (id, the stream's settings, set()'s arguments, exception, message pattern)
    ("pitch too high", {}, dict(pitch=101), ValueError, r"pitch 101 is outside -100\.\.100"),
    ("semitones", {}, dict(semitones=-13), ValueError, r"semitones -13 is outside -12\.\.12"),
    ("ratio as text", {}, dict(ratio="1.5"), TypeError, "ratio must be a number, not str"),
    ("two pitches", dict(timbre=10), dict(ratio=1.1, pitch=4), ValueError,
     r"at most one of semitones, cents, ratio, pitch \(got ratio, pitch\)"),
    ("two timbres", {}, dict(timbre=5, timbre_ratio=1.1), ValueError, "at most one of timbre, timbre_semitones, timbre_ratio"),
    ("timbre ratio", {}, dict(timbre_ratio=2.01), ValueError, r"timbre_ratio 2\.01 is outside"),
    ("adv", {}, dict(adv=-1), ValueError, "adv -1 is outside 0..100"),
    ("adv fraction", {}, dict(adv=2.5), TypeError, "adv must be an integer amount"),
    ("quality unknown", {}, dict(quality="loud"), ValueError, "quality must be 'faithful', 'clean' or 'live', not 'loud'"),
    ("formants kept on the faithful chain", {}, dict(keep_formants=True), ValueError,
     "keep_formants=True needs quality='clean'"),
    ("faithful but formants kept", dict(quality="clean"), dict(quality="faithful", keep_formants=True), ValueError,
     "keep_formants=True needs quality='clean'"),
    ("keep_formants as number", dict(quality="clean"), dict(keep_formants=1), TypeError,
     "keep_formants must be True or False, not int"),
    ("a live stream asked for another mode", dict(quality="live"), dict(quality="clean"), ValueError,
     "a stream opened in the live mode stays in it"),
    ("a live stream asked for the faithful mode", dict(quality="live", timbre=20), dict(pitch=-3, quality="faithful"),
     ValueError, "stays in it"),
    ("unknown setting", {}, dict(speed=2), TypeError, "unexpected keyword argument 'speed'"),
    ("positional", {}, (3,), TypeError, "positional argument"),
]


@pytest.mark.parametrize("settings,arguments,error,message", [case[1:] for case in SET_CASES],
                         ids=[case[0] for case in SET_CASES])
def test_a_rejected_change_leaves_the_stream_as_it_was(voice, settings, arguments, error, message):
    """Raised before anything changes: the stream goes on at its settings,
    as if set() had not been called, the good arguments given with the bad
    ones included."""
    samples, rate = voice
    clip = samples[:30000]
    stream = sondrell.Stream(rate, 1, pitch=-20, **settings)
    before = stream.settings
    first = stream.process(clip[:9000])
    with pytest.raises(error, match=message):
        if isinstance(arguments, tuple):
            stream.set(*arguments)
        else:
            stream.set(**arguments)
    assert stream.settings == before
    out = np.concatenate([first, stream.process(clip[9000:]), stream.flush()])
    np.testing.assert_array_equal(out[stream.latency:], sondrell.process(clip, rate, pitch=-20, **settings))


CORE_CASES = [
    # The extension checks again what the package checked, for direct callers.
    ("1-D", lambda: _core.process(MONO, 44100, 0, 0, 25), ValueError, "2-D array"),
    ("not contiguous", lambda: _core.process(np.zeros((100, 4), np.float32)[:, ::2], 44100, 0, 0, 25), ValueError,
     "C-contiguous"),
    ("int16", lambda: _core.process(np.zeros((100, 1), np.int16), 44100, 0, 0, 25), TypeError,
     "float32 or float64, not int16"),
    ("pitch", lambda: _core.process(MONO.reshape(-1, 1), 44100, 500, 0, 25), ValueError, "pitch 500 is outside"),
    ("adv", lambda: _core.process(MONO.reshape(-1, 1), 44100, 0, 0, -3), ValueError, "adv -3 is outside"),
    ("rate", lambda: _core.process(MONO.reshape(-1, 1), 10, 0, 0, 25), ValueError, "sample_rate 10 is outside"),
    ("quality", lambda: _core.process(MONO.reshape(-1, 1), 44100, 0, 0, 25, 4), ValueError,
     r"quality 4 is outside 0\.\.3"),
    ("stream quality", lambda: _core.Stream(44100, 1, 0, 0, 25, -1), ValueError, "quality -1 is outside"),
    ("channels", lambda: _core.Stream(44100, 12, 0, 0, 25), ValueError, "12 channels; 1 to 8"),
    ("set amounts", lambda: _core.Stream(44100, 1, 0, 0, 25).set(0, 0, 25, 7), ValueError,
     r"quality 7 is outside 0\.\.3"),
    ("flush type", lambda: _core.Stream(44100, 1, 0, 0, 25).flush(np.dtype(np.int8)), TypeError,
     "flush gives float32 or float64, not int8"),
]


@pytest.mark.parametrize("call,error,message", [case[1:] for case in CORE_CASES], ids=[case[0] for case in CORE_CASES])
def test_bad_calls_of_the_extension(call, error, message):
    with pytest.raises(error, match=message):
        call()
