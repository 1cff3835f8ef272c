"""sondrell.process_file: the format is kept, the samples are those of
process(), written as the command writes them, and no partial file is left."""

import os

import numpy as np
import pytest
import soundfile

import sondrell
from sondrell import files


@pytest.mark.parametrize("settings,options", [
    (dict(pitch=-40, timbre=20), ["--pitch", "-40", "--timbre", "20"]),
    (dict(pitch=-40, timbre=20, quality="clean", keep_formants=True),
     ["--pitch", "-40", "--timbre", "20", "--keep-formants"]),
], ids=["faithful", "clean, formants kept"])
def test_equals_the_command_file(tmp_path, host, voice, settings, options):
    """On the 16-bit example both write the same integers."""
    source = tmp_path / "voice.wav"
    samples, rate = voice
    soundfile.write(source, samples, rate, subtype="PCM_16")
    host(source, tmp_path / "command.wav", *options)
    sondrell.process_file(source, tmp_path / "module.wav", **settings)
    expected = soundfile.read(tmp_path / "command.wav", dtype="int16")[0]
    written = soundfile.read(tmp_path / "module.wav", dtype="int16")[0]
    mismatches = np.flatnonzero(written != expected)
    assert mismatches.size == 0, f"{mismatches.size} samples differ, the first at {mismatches[:5]}"


FORMATS = [
    # (file name, format, subtype, rate, channels)
    ("a.wav", "WAV", "PCM_16", 44100, 1),
    ("b.wav", "WAV", "FLOAT", 16000, 2),
    ("c.flac", "FLAC", "PCM_24", 22050, 2),
    ("d.aiff", "AIFF", "PCM_32", 8000, 3),
    ("e.wav", "WAV", "DOUBLE", 48000, 1),
    ("f.wav", "WAV", "PCM_U8", 11025, 1),
]


@pytest.mark.parametrize("name,file_format,subtype,rate,channels", FORMATS)
def test_format_rate_channels_and_length_are_kept(tmp_path, voice, name, file_format, subtype, rate, channels):
    samples, _ = voice
    frames = 9000
    data = np.stack([samples[5000 * c:5000 * c + frames] for c in range(channels)], axis=1)
    source, target = tmp_path / name, tmp_path / ("out-" + name)
    soundfile.write(source, data, rate, subtype=subtype, format=file_format)
    assert sondrell.process_file(source, target, semitones=-4) == target
    made, given = soundfile.info(target), soundfile.info(source)
    assert (made.format, made.subtype, made.samplerate, made.channels, made.frames) == \
        (given.format, given.subtype, given.samplerate, given.channels, given.frames)
    if subtype in ("FLOAT", "DOUBLE"):  # stored without rounding: exactly process()'s samples
        read, _ = soundfile.read(source, dtype="float32", always_2d=True)
        np.testing.assert_array_equal(soundfile.read(target, dtype="float32", always_2d=True)[0],
                                      sondrell.process(read, rate, semitones=-4))


@pytest.mark.parametrize("subtype,bits", [("PCM_16", 16), ("PCM_24", 24), ("PCM_U8", 8)])
@pytest.mark.filterwarnings("ignore::sondrell.ClippingWarning")
def test_integer_outputs_round_to_the_nearest_step_and_clip(tmp_path, subtype, bits):
    """Beyond full scale the steps clip (instead of wrapping around); within,
    each sample is the nearest step at 2^(bits-1) steps to full scale."""
    rate = 16000
    loud = (0.99 * np.sign(np.sin(2 * np.pi * 150 * np.arange(rate) / rate))).astype(np.float32)
    source = tmp_path / "loud.wav"
    soundfile.write(source, loud, rate, subtype=subtype)
    sondrell.process_file(source, tmp_path / "out.wav", pitch=60, timbre=-60)
    processed = sondrell.process(soundfile.read(source, dtype="float32")[0], rate, pitch=60, timbre=-60)
    assert np.abs(processed).max() > 1.0  # the case this test is about
    full_scale = 2.0 ** (bits - 1)
    expected = np.clip(np.rint(processed.astype(np.float64) * full_scale), -full_scale, full_scale - 1)
    written = soundfile.read(tmp_path / "out.wav", dtype="int32")[0] >> (32 - bits)
    np.testing.assert_array_equal(written, expected.astype(np.int64))


def test_a_failed_write_leaves_no_file(tmp_path, voice, monkeypatch):
    samples, rate = voice
    source = tmp_path / "in.wav"
    soundfile.write(source, samples[:20000], rate)

    def failing_write(self, data):
        raise OSError("disk full")

    monkeypatch.setattr(soundfile.SoundFile, "write", failing_write)
    with pytest.raises(OSError, match="disk full"):
        sondrell.process_file(source, tmp_path / "out.wav", pitch=10)
    assert sorted(os.listdir(tmp_path)) == ["in.wav"]


def test_an_existing_output_is_replaced_only_when_complete(tmp_path, voice):
    samples, rate = voice
    source, target = tmp_path / "in.wav", tmp_path / "out.wav"
    soundfile.write(source, samples[:20000], rate)
    target.write_bytes(b"previous")
    with pytest.raises(ValueError, match="pitch 500"):
        sondrell.process_file(source, target, pitch=500)
    assert target.read_bytes() == b"previous"
    sondrell.process_file(source, target, pitch=10)
    assert soundfile.info(target).frames == 20000
    assert sorted(os.listdir(tmp_path)) == ["in.wav", "out.wav"]


def test_an_unreadable_input_raises(tmp_path):
    (tmp_path / "broken.wav").write_bytes(b"RIFF, but not a sound file at all")
    with pytest.raises(RuntimeError):  # soundfile's LibsndfileError
        sondrell.process_file(tmp_path / "broken.wav", tmp_path / "out.wav")
    assert not (tmp_path / "out.wav").exists()
