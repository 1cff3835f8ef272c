"""Outputs aligned with their input, at every setting and in every sound
mode: the command, process(), process_file, a corpus and a stream.

A pitch-shifted signal cannot be compared with its input sample by sample,
so alignment is measured on the energy: a harmonic tone (a voice's
spectrum at 140 Hz) under isolated Gaussian swells (50 ms wide, half a
second apart); the centre of each swell's energy in the output, less the
input's, averaged over the swells. Any processing that keeps a swell's shape
symmetric keeps its centre; a pure delay comes back to within a hundredth of
a sample. The stream engine hiding its priming length instead of the chain's
delay moved the faithful raising settings by -471 to +153 samples.

The chain's output lines up at its AlignmentSamples(), the best constant
estimate; where its delay is constant (live, clean raising, pitch 0) that
is exact, elsewhere the case states a bound from the engine or from
measurement (at 44.1 kHz on this signal, output minus input):
- lowering, both modes (-30 and -41 samples at -100 and -50): the engine
  holds back an uncut excess between 0 and about one period of the voice,
  removed at its mean over voices (3.5 ms); bound: half the tone's period.
- faithful raising between factors 1 and 2 (-267 at pitch 10, +77 at 50):
  without phase locking the bins of each harmonic drift apart and move a
  steady tone's energy within its frames, by an amount whose sign changes
  with the tone and the factor (-390 to +435 samples over tones of 110-300 Hz
  at 16-48 kHz; noise and speech line up on average); bound: the measured
  spread on this tone and a margin, 7 ms.
- clean, formants kept, an octave up (+23): the keeper's gains change from
  frame to frame and move the energy with them; bound: a millisecond.
- live, pitch changed (-22 to +1 samples): its grains come from the pitch
  marks nearest the delay point, not from the delay point itself; bound: a
  millisecond, the accuracy the live engine keeps for a tone burst.
"""

import numpy as np
import pytest
import soundfile

import sondrell
from sondrell import corpus

RATE = 44100
SPACING = 0.5
MODES = {"faithful": dict(), "clean": dict(quality="clean"),
         "clean, formants kept": dict(quality="clean", keep_formants=True), "live": dict(quality="live")}
MODE_OPTIONS = {"faithful": [], "clean": ["--clean"], "clean, formants kept": ["--keep-formants"], "live": ["--live"]}
PITCHES = [-100, -50, 0, 10, 50, 100]
F0 = 140.0


def bound(mode, pitch):
    """Samples within which the case's output lines up with its input."""
    if mode != "live" and pitch < 0:
        return RATE / F0 / 2
    if mode == "faithful" and 0 < pitch < 100:
        return 0.007 * RATE
    if mode == "clean, formants kept" and pitch == 100:
        return 0.001 * RATE
    if mode == "live" and pitch != 0:
        return 0.001 * RATE
    return 1.0


def swells(rate=RATE, count=8, width=0.05, f0=F0):
    """The test signal and the centres of its swells (seconds)."""
    t = np.arange(int((count + 1) * SPACING * rate)) / rate
    tone = sum(np.sin(2 * np.pi * f0 * k * t + k * k) / k for k in range(1, 30) if f0 * k < rate / 2.5)
    centres = SPACING * (1 + np.arange(count)) + np.random.default_rng(3).uniform(0, 0.01, count)
    envelope = sum(np.exp(-0.5 * ((t - c) / width) ** 2) for c in centres)
    return (0.2 * tone * envelope / np.max(np.abs(tone))).astype(np.float32), centres


def offset(reference, signal, centres, rate=RATE):
    """Samples by which signal's swells lie after reference's, on average."""
    def centre_of(x, centre):
        first, last = int((centre - SPACING / 2) * rate), int((centre + SPACING / 2) * rate)
        energy = np.asarray(x[first:last], np.float64).reshape(last - first, -1).sum(axis=1) ** 2
        return (energy * np.arange(first, last)).sum() / energy.sum()

    return float(np.mean([centre_of(signal, c) - centre_of(reference, c) for c in centres]))


@pytest.fixture(scope="module")
def signal():
    return swells()


def test_the_measure_finds_a_pure_delay(signal):
    samples, centres = signal
    for delay in (1, 37, 471):
        delayed = np.concatenate([np.zeros(delay, np.float32), samples[:len(samples) - delay]])
        assert offset(samples, delayed, centres) == pytest.approx(delay, abs=0.01)


@pytest.mark.parametrize("mode, pitch", [(mode, pitch) for mode in MODES for pitch in PITCHES])
def test_command_and_process_are_aligned_with_the_input(tmp_path, host, signal, mode, pitch):
    samples, centres = signal
    processed = sondrell.process(samples, RATE, pitch=pitch, **MODES[mode])
    soundfile.write(tmp_path / "in.wav", samples, RATE, subtype="FLOAT")
    host(tmp_path / "in.wav", tmp_path / "out.wav", "--pitch", str(pitch), *MODE_OPTIONS[mode])
    written, _ = soundfile.read(tmp_path / "out.wav", dtype="float32")
    np.testing.assert_array_equal(written, processed)
    measured = offset(samples, processed, centres)
    assert abs(measured) <= bound(mode, pitch), f"{measured:.1f} samples"


# A raising setting each mode aligns exactly, and lowering in the two modes
# that hold back, for the outputs built on process().
FILE_CASES = [("faithful", 100), ("faithful", -50), ("clean", 50), ("clean", -100),
              ("clean, formants kept", 50), ("live", 10)]


@pytest.mark.parametrize("mode, pitch", FILE_CASES)
def test_files_corpora_and_streams_are_aligned_with_the_input(tmp_path, signal, mode, pitch):
    samples, centres = signal
    settings = dict(pitch=pitch, **MODES[mode])
    soundfile.write(tmp_path / "in.wav", samples, RATE, subtype="FLOAT")
    sondrell.process_file(tmp_path / "in.wav", tmp_path / "file.wav", **settings)
    report = corpus.process([tmp_path / "in.wav"], tmp_path / "corpus", settings, client=corpus.SerialClient())
    assert report.ok
    stream = sondrell.Stream(RATE, 1, **settings)
    streamed = np.concatenate([stream.process(samples[i:i + 4096]) for i in range(0, len(samples), 4096)] +
                              [stream.flush()])[stream.latency:]
    outputs = {"process_file": soundfile.read(tmp_path / "file.wav", dtype="float32")[0],
               "corpus": soundfile.read(tmp_path / "corpus" / "in.wav", dtype="float32")[0], "stream": streamed}
    for name, output in outputs.items():
        measured = offset(samples, output, centres)
        assert abs(measured) <= bound(mode, pitch), f"{name}: {measured:.1f}"
