"""sondrell.torch: PitchShift and TimbreShift as waveform transforms; and the
package without PyTorch."""

import os
import subprocess
import sys

import numpy as np
import pytest

import sondrell

try:
    import torch
except ImportError:
    torch = None

needs_torch = pytest.mark.skipif(torch is None, reason="PyTorch (python3-torch) is not installed")


def test_the_package_works_without_torch():
    """With torch unimportable, sondrell imports and processes; only
    sondrell.torch fails, with ImportError."""
    script = (
        "import sys; sys.modules['torch'] = None\n"
        "import numpy, sondrell\n"
        "assert sondrell.process(numpy.zeros(100, numpy.float32), 16000, semitones=1).shape == (100,)\n"
        "try:\n"
        "    import sondrell.torch\n"
        "except ImportError:\n"
        "    print('no torch')\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "no torch"


@pytest.fixture(scope="module")
def waveform(voice):
    samples, rate = voice
    return torch.from_numpy(samples[:24000].copy()), rate


@needs_torch
@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("shape", [(24000,), (2, 12000), (3, 2, 4000), (12, 2000)])
@pytest.mark.parametrize("transform", ["pitch", "timbre"])
def test_shape_and_dtype_are_kept_without_gradients(waveform, transform, shape, dtype):
    from sondrell.torch import PitchShift, TimbreShift

    samples, rate = waveform
    given = samples.to(getattr(torch, dtype)).reshape(shape).requires_grad_(True)
    module = PitchShift(rate, semitones=(-3, 3), seed=1) if transform == "pitch" else \
        TimbreShift(rate, ratio=(0.8, 1.25), seed=1)
    out = module(given)
    assert out.shape == given.shape and out.dtype == given.dtype and not out.requires_grad
    assert out.device.type == "cpu"


@needs_torch
def test_rows_are_processed_as_signals_of_their_own(waveform):
    """Every row of a batch equals sondrell.process of that row; the batch
    has more rows than a stream has channels."""
    from sondrell.torch import PitchShift

    samples, rate = waveform
    batch = samples.reshape(10, 2400)
    out = PitchShift(rate, semitones=-2)(batch)
    for row in range(10):
        np.testing.assert_array_equal(out[row].numpy(), sondrell.process(batch[row].numpy(), rate, semitones=-2))


@needs_torch
@pytest.mark.parametrize("quality,keep_formants", [("clean", False), ("clean", True)])
def test_the_sound_mode_reaches_every_row(waveform, quality, keep_formants):
    from sondrell.torch import PitchShift, TimbreShift

    samples, rate = waveform
    batch = samples.reshape(3, 8000)
    mode = dict(quality=quality, keep_formants=keep_formants)
    for module, setting in ((PitchShift(rate, semitones=4, **mode), dict(semitones=4)),
                            (TimbreShift(rate, ratio=1.2, **mode), dict(timbre_ratio=1.2))):
        assert f"quality='{quality}'" in repr(module)
        out = module(batch)
        for row in range(3):
            np.testing.assert_array_equal(out[row].numpy(),
                                          sondrell.process(batch[row].numpy(), rate, **setting, **mode))


@needs_torch
def test_the_same_seed_gives_the_same_outputs(waveform):
    from sondrell.torch import PitchShift, TimbreShift

    samples, rate = waveform
    for make in (lambda seed: PitchShift(rate, semitones=(-4, 4), seed=seed),
                 lambda seed: TimbreShift(rate, ratio=(0.7, 1.4), seed=seed)):
        first, second, other = make(5), make(5), make(6)
        a = [first(samples) for _ in range(4)]
        b = [second(samples) for _ in range(4)]
        c = [other(samples) for _ in range(4)]
        for x, y in zip(a, b):
            assert torch.equal(x, y)
        assert not all(torch.equal(x, y) for x, y in zip(a, c))
        assert not all(torch.equal(a[0], x) for x in a[1:])  # a new draw on every call


@needs_torch
def test_draws_stay_in_the_range():
    from sondrell.torch import PitchShift

    module = PitchShift(16000, semitones=(-1.5, 2.5), seed=3)
    draws = [module.draw() for _ in range(200)]
    assert min(draws) >= -1.5 and max(draws) <= 2.5 and max(draws) - min(draws) > 3


@needs_torch
@pytest.mark.parametrize("make,error,message", [
    (lambda m: m.PitchShift(16000, semitones=13), ValueError, "semitones 13 is outside"),
    (lambda m: m.PitchShift(16000, semitones=(2, -2)), ValueError, "low above high"),
    (lambda m: m.PitchShift(16000, semitones=(1, 2, 3)), ValueError, "a number or a"),
    (lambda m: m.PitchShift(16000, semitones="3"), TypeError, "a number or a"),
    (lambda m: m.TimbreShift(16000, ratio=3.0), ValueError, "ratio 3 is outside"),
    (lambda m: m.TimbreShift(100, ratio=1.1), ValueError, "sample_rate 100 is outside"),
    (lambda m: m.PitchShift(16000, adv=200), ValueError, "adv 200 is outside"),
    (lambda m: m.PitchShift(16000, quality="best"), ValueError, "quality must be 'faithful', 'clean' or 'live'"),
    (lambda m: m.TimbreShift(16000, keep_formants=True), ValueError, "keep_formants=True needs quality='clean'"),
    (lambda m: m.PitchShift(16000)(torch.zeros(100, dtype=torch.int16)), TypeError, "float32 or float64"),
    (lambda m: m.PitchShift(16000)(torch.zeros((), dtype=torch.float32)), ValueError, "time dimension"),
    (lambda m: m.PitchShift(16000)(np.zeros(100, np.float32)), TypeError, "torch.Tensor"),
], ids=["semitones", "reversed range", "triple", "text", "ratio", "rate", "adv", "quality", "formants kept but faithful",
        "int16", "scalar", "ndarray"])
def test_bad_transforms(make, error, message):
    import sondrell.torch

    with pytest.raises(error, match=message):
        make(sondrell.torch)
