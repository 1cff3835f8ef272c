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

