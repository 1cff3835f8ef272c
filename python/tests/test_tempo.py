"""The length changed apart from the pitch (``time_ratio``): exact lengths,
the command's samples, the clean modes only, and the TimeStretch transform."""

import math

import numpy as np
import pytest
import soundfile

import sondrell
import sondrell.corpus
from sondrell.torch import TimeStretch


def tone(frames, rate, hz=220.0, channels=1):
    t = np.arange(frames) / rate
    mono = (0.4 * np.sin(2 * np.pi * hz * t)).astype(np.float32)
    return mono if channels == 1 else np.ascontiguousarray(np.stack([mono] * channels, axis=1))


def rounded(value):
    """Halves away from zero, as the core rounds the length (Python's round
    takes them to even)."""
    return math.floor(value + 0.5)


def zero_crossing_hz(samples, rate):
    rising = np.flatnonzero((samples[:-1] < 0) & (samples[1:] >= 0))
    at = rising + samples[rising] / (samples[rising] - samples[rising + 1])
    return (len(at) - 1) * rate / (at[-1] - at[0])


@pytest.mark.parametrize("frames,time_ratio,channels,dtype", [
    (1, 2.0, 1, np.float32), (7, 0.25, 2, np.float64), (4095, 4.0, 1, np.float32),
    (44101, 0.5, 2, np.float32), (12345, 1 / 1.5, 1, np.float64), (30001, 1.37, 3, np.float32),
])
def test_the_length_is_the_inputs_times_the_ratio(frames, time_ratio, channels, dtype):
    samples = tone(frames, 44100, channels=channels).astype(dtype)
    out = sondrell.process(samples, 44100, quality="clean", time_ratio=time_ratio)
    assert out.dtype == dtype
    assert out.shape == (rounded(frames * time_ratio),) + samples.shape[1:]


@pytest.mark.parametrize("tempo", [0.5, 0.75, 1.5, 2.0])
def test_a_tempo_alone_keeps_the_pitch(tempo):
    rate = 44100
    out = sondrell.process(tone(2 * rate, rate), rate, quality="clean", time_ratio=1 / tempo)
    middle = out[len(out) // 5:len(out) * 4 // 5]
    assert abs(1200 * np.log2(zero_crossing_hz(middle, rate) / 220.0)) < 2.0


def test_channels_first_keeps_its_layout():
    samples = tone(8000, 16000, channels=2).T.copy()
    out = sondrell.process(samples, 16000, quality="clean", time_ratio=2.0, channels_first=True)
    assert out.shape == (2, 16000)


@pytest.mark.parametrize("settings,named", [
    (dict(), "not quality='faithful'"),
    (dict(quality="faithful", pitch=20), "not quality='faithful'"),
    (dict(quality="live"), "not quality='live'"),
])
def test_the_other_modes_refuse_it_naming_the_clean_ones(settings, named):
    with pytest.raises(ValueError, match="time_ratio=2 changes the length in the clean modes only: give "
                                         "quality='clean'") as raised:
        sondrell.process(tone(4410, 44100), 44100, time_ratio=2, **settings)
    assert named in str(raised.value)


@pytest.mark.parametrize("value,error", [(0.2, ValueError), (4.5, ValueError), (float("nan"), ValueError),
                                         ("2", TypeError), (True, TypeError)])
def test_a_ratio_out_of_range_or_not_a_number_is_refused(value, error):
    with pytest.raises(error, match="time_ratio"):
        sondrell.process(tone(4410, 44100), 44100, quality="clean", time_ratio=value)


def test_a_ratio_of_one_leaves_the_output_as_it_was(voice):
    samples, rate = voice
    segment = samples[:20000]
    assert np.array_equal(sondrell.process(segment, rate, quality="clean", pitch=30, time_ratio=1.0),
                          sondrell.process(segment, rate, quality="clean", pitch=30))


@pytest.mark.parametrize("options,settings", [
    (["--clean", "--tempo", "2"], dict(quality="clean", time_ratio=0.5)),
    (["--keep-formants", "--pitch", "-40", "--tempo", "0.75"],
     dict(quality="clean", keep_formants=True, pitch=-40, time_ratio=1 / 0.75)),
])
def test_equals_the_command(tmp_path, host, voice_stereo, options, settings):
    samples, rate = voice_stereo
    samples = samples[:60000]
    soundfile.write(tmp_path / "in.wav", samples, rate, subtype="FLOAT")
    host(tmp_path / "in.wav", tmp_path / "out.wav", *options)
    expected = soundfile.read(tmp_path / "out.wav", dtype="float32")[0]
    result = sondrell.process(samples, rate, **settings)
    assert result.shape == expected.shape
    assert np.array_equal(result, expected)


def test_process_file_and_the_corpus_take_it(tmp_path):
    rate = 16000
    soundfile.write(tmp_path / "a.wav", tone(16001, rate), rate, subtype="PCM_16")
    sondrell.process_file(tmp_path / "a.wav", tmp_path / "b.wav", quality="clean", time_ratio=0.5)
    assert soundfile.info(tmp_path / "b.wav").frames == 8001  # 8000.5, half up
    report = sondrell.corpus.process([tmp_path / "a.wav"], tmp_path / "out", {"quality": "clean", "time_ratio": 3},
                                     progress=False)
    assert report.ok
    assert soundfile.info(tmp_path / "out" / "a.wav").frames == 48003


def test_the_corpus_checks_it_before_any_file():
    with pytest.raises(ValueError, match="clean modes only"):
        sondrell.corpus.check_settings({"semitones": -3, "time_ratio": 0.8})
    with pytest.raises(ValueError, match="time_ratio"):
        sondrell.corpus.check_settings({"quality": "clean", "time_ratio": 5})


def test_time_stretch_changes_the_time_axis_only():
    import torch

    stretch = TimeStretch(16000, 1.5, seed=1)
    waveform = torch.from_numpy(tone(8000, 16000, channels=3).T.copy())
    out = stretch(waveform)
    assert out.shape == (3, 12000) and out.dtype == waveform.dtype
    expected = sondrell.process(waveform.numpy(), 16000, quality="clean", time_ratio=1.5, channels_first=True)
    assert np.array_equal(out.numpy(), expected)
    assert stretch(torch.zeros(2, 2, 4000, dtype=torch.float64)).shape == (2, 2, 6000)


def test_time_stretch_draws_from_its_range_and_checks_it():
    import torch

    stretch = TimeStretch(16000, (0.5, 2.0), seed=5)
    lengths = {stretch(torch.zeros(1000)).shape[-1] for _ in range(6)}
    assert len(lengths) > 1 and all(500 <= n <= 2000 for n in lengths)
    with pytest.raises(ValueError, match="time_ratio"):
        TimeStretch(16000, (0.1, 2.0))
