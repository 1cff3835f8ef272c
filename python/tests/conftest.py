"""Shared fixtures: the example voice and the command-line host."""

import os
import pathlib
import subprocess

import numpy as np
import pytest
import soundfile

EXAMPLES = pathlib.Path(os.environ.get("SONDRELL_EXAMPLES", pathlib.Path(__file__).resolve().parents[2] / "examples"))


@pytest.fixture(scope="session")
def voice():
    """The example voice, mono float32, and its rate."""
    samples, rate = soundfile.read(EXAMPLES / "voice.wav", dtype="float32")
    return samples, rate


@pytest.fixture(scope="session")
def voice_stereo(voice):
    """Two different channels: the voice, and the voice reversed and quieter."""
    samples, rate = voice
    return np.ascontiguousarray(np.stack([samples, samples[::-1] * np.float32(0.6)], axis=1)), rate


@pytest.fixture(scope="session")
def host():
    """Runs `sondrell process IN OUT ARGS...`."""
    path = os.environ.get("SONDRELL_HOST")
    if not path:
        pytest.skip("SONDRELL_HOST (the built sondrell command) is not set")

    def run(src, dst, *args):
        subprocess.run([path, "process", os.fspath(src), os.fspath(dst), "--quiet", *args], check=True)

    return run


@pytest.fixture(scope="session")
def command_is_unscaled(tmp_path_factory, host, voice):
    """Whether the command feeds the module its samples as they are (+-1.0)
    instead of at 16-bit scale: then its output equals what process() gives
    for the input x 1/32768, times 32768. Fails when it equals neither."""
    import sondrell

    samples, rate = voice
    clip = samples[:30000]
    folder = tmp_path_factory.mktemp("scale")
    soundfile.write(folder / "in.wav", clip, rate, subtype="FLOAT")
    host(folder / "in.wav", folder / "out.wav", "--pitch", "-40")
    out = soundfile.read(folder / "out.wav", dtype="float32")[0]
    if np.array_equal(out, sondrell.process(clip, rate, pitch=-40)):
        return False
    unscaled = sondrell.process(clip / np.float32(32768), rate, pitch=-40) * np.float32(32768)
    assert np.array_equal(out, unscaled), "the command's output equals process() at neither scale"
    return True
