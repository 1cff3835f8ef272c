"""sondrell.process: equal to the `sondrell process` command, shapes, threads,
and how settings become amounts."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import soundfile

import sondrell

# (name, keywords of process, the command's options for the same amounts)
SETTINGS = [
    ("lowering", dict(pitch=-40, timbre=20), ["--pitch", "-40", "--timbre", "20"]),
    ("neutral", dict(), []),
    ("raising", dict(pitch=50, timbre=-30, adv=60), ["--pitch", "50", "--timbre", "-30", "--adv", "60"]),
    ("clean raising", dict(pitch=50, timbre=-30, quality="clean"), ["--pitch", "50", "--timbre", "-30", "--clean"]),
    ("clean lowering, formants kept", dict(pitch=-40, quality="clean", keep_formants=True),
     ["--pitch", "-40", "--keep-formants"]),
]


@pytest.fixture(scope="module")
def command_output(tmp_path_factory, host, voice, voice_stereo):
    """The command's output for a setting and a channel count, from a float
    WAV of the input (so that nothing is quantised on either side)."""
    cache = {}

    def output(name, channels):
        if (name, channels) not in cache:
            samples, rate = voice if channels == 1 else voice_stereo
            folder = tmp_path_factory.mktemp(f"{name.replace(' ', '-').replace(',', '')}-{channels}")
            soundfile.write(folder / "in.wav", samples, rate, subtype="FLOAT")
            options = next(options for setting, _, options in SETTINGS if setting == name)
            host(folder / "in.wav", folder / "out.wav", *options)
            cache[name, channels] = soundfile.read(folder / "out.wav", dtype="float32")[0]
        return cache[name, channels]

    return output


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
@pytest.mark.parametrize("channels", [1, 2])
@pytest.mark.parametrize("name,settings", [(name, settings) for name, settings, _ in SETTINGS])
def test_equals_the_command(command_output, voice, voice_stereo, name, settings, channels, dtype):
    samples, rate = voice if channels == 1 else voice_stereo
    result = sondrell.process(samples.astype(dtype), rate, **settings)
    expected = command_output(name, channels)
    assert result.dtype == dtype and result.shape == samples.shape
    mismatches = np.flatnonzero((result != expected).reshape(len(result), -1).any(axis=1))
    assert mismatches.size == 0, f"{mismatches.size} samples differ, the first at {mismatches[:5]}"


def test_each_sound_mode_sounds_its_own(voice):
    """quality and keep_formants reach the chains: the three modes differ,
    and keep_formants=False is the clean mode itself."""
    samples, rate = voice
    segment = samples[:40000]
    faithful = sondrell.process(segment, rate, pitch=50)
    clean = sondrell.process(segment, rate, pitch=50, quality="clean")
    kept = sondrell.process(segment, rate, pitch=50, quality="clean", keep_formants=True)
    assert not np.array_equal(faithful, clean) and not np.array_equal(clean, kept)
    np.testing.assert_array_equal(faithful, sondrell.process(segment, rate, pitch=50, quality="faithful",
                                                             keep_formants=False))
    np.testing.assert_array_equal(clean, sondrell.process(segment, rate, pitch=50, quality="clean",
                                                          keep_formants=np.bool_(False)))


def test_channels_are_independent(voice_stereo):
    """Each channel of a stereo input comes out as that channel alone would."""
    samples, rate = voice_stereo
    together = sondrell.process(samples, rate, pitch=-30)
    for channel in range(2):
        alone = sondrell.process(np.ascontiguousarray(samples[:, channel]), rate, pitch=-30)
        np.testing.assert_array_equal(together[:, channel], alone)


@pytest.mark.parametrize("shape", [(0,), (1,), (100,), (5000, 1), (12000, 3), (3000, 8)])
def test_shape_and_length_are_kept(shape):
    samples = np.random.default_rng(3).uniform(-0.5, 0.5, shape).astype(np.float32)
    result = sondrell.process(samples, 22050, semitones=2)
    assert result.shape == shape and result.dtype == np.float32


def test_input_is_left_unchanged(voice):
    samples, rate = voice
    copy = samples.copy()
    sondrell.process(samples, rate, pitch=30)
    np.testing.assert_array_equal(samples, copy)


@pytest.mark.parametrize("layout", ["strided", "fortran", "big-endian"])
def test_any_memory_layout_gives_the_same_samples(voice_stereo, layout):
    samples, rate = voice_stereo
    plain = np.ascontiguousarray(samples[:20000])
    if layout == "strided":
        wide = np.zeros((20000, 4), np.float32)
        wide[:, ::2] = plain
        given = wide[:, ::2]
    elif layout == "fortran":
        given = np.asfortranarray(plain)
    else:
        given = plain.astype(">f4")
    result = sondrell.process(given, rate, pitch=-20)
    np.testing.assert_array_equal(result, sondrell.process(plain, rate, pitch=-20))


def test_eight_threads_equal_one(voice):
    """Different arrays (segments and settings) processed at once on eight
    threads give what one thread gives for each."""
    samples, rate = voice
    jobs = [(samples[i * 30000:(i + 1) * 30000 + 20000], pitch) for i, pitch in enumerate(range(-80, 80, 20))]

    def run(job):
        segment, pitch = job
        return sondrell.process(segment, rate, pitch=pitch, timbre=-pitch // 2)

    serial = [run(job) for job in jobs]
    with ThreadPoolExecutor(8) as pool:
        parallel = list(pool.map(run, jobs))
    for one, many in zip(serial, parallel):
        np.testing.assert_array_equal(one, many)


# Settings that become amounts: the amount whose factor is nearest on a
# musical scale (factors step by 0.005 below 1.0 and by 0.01 above).
@pytest.mark.parametrize("settings,pitch", [
    (dict(semitones=12), 100),
    (dict(semitones=-12), -100),
    (dict(semitones=0), 0),
    (dict(semitones=3), 19),        # 2^(3/12) = 1.1892 -> 1.19
    (dict(semitones=-3), -32),      # 0.8409 -> 0.840
    (dict(ratio=1.5), 50),
    (dict(ratio=0.75), -50),
    (dict(ratio=1.004), 0),         # nearer 1.0 than 1.01
    (dict(ratio=1.006), 1),
    (dict(ratio=0.9974), -1),       # nearer 0.995 than 1.0
    (dict(ratio=float(np.float32(1.01)) ** 0.5), 0),  # as near the factor 1.0 as 1.01: the lower
    (dict(ratio=1.005), 1),         # halfway in ratio, but nearer 1.01 in cents
    (dict(pitch=-7), -7),
])
def test_pitch_settings_become_the_nearest_amount(settings, pitch):
    from sondrell import _settings

    assert _settings.amounts(**settings).pitch == pitch


def test_semitones_process_as_their_amount(voice):
    samples, rate = voice
    segment = samples[:30000]
    np.testing.assert_array_equal(sondrell.process(segment, rate, semitones=-3),
                                  sondrell.process(segment, rate, pitch=-32))
    np.testing.assert_array_equal(sondrell.process(segment, rate, timbre_ratio=1.25),
                                  sondrell.process(segment, rate, timbre=25))
