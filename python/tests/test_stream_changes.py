"""sondrell.Stream.set(): settings changed mid-stream are crossfaded in
without a click or a gap, reach the new setting, start at the same sample
whatever the block sizes, and bad ones leave the stream as it was."""

import numpy as np
import pytest

import sondrell

RATE = 44100
BLOCK = 256
CHANGE_AT = 2 * RATE // BLOCK * BLOCK
FADE = int(0.025 * RATE)


def ms(milliseconds):
    return int(milliseconds * RATE / 1000)


def tone(seconds, hz=220.0, harmonics=1):
    """harmonics partials of hz of equal amplitude, 0.5 in all (several keep a
    flat spectral envelope, which keeping the formants leaves at its level)."""
    t = np.arange(int(seconds * RATE)) / RATE
    partials = sum(np.sin(2 * np.pi * k * hz * t) for k in range(1, harmonics + 1))
    return (0.5 / harmonics * partials).astype(np.float32)


def pitch_hz(x, lowest=60.0, highest=1000.0):
    """Fundamental of a steady tone: the first lag whose normalised
    autocorrelation comes near the best, refined by a parabola."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    spectrum = np.fft.rfft(x, 2 * n)
    product = np.fft.irfft(spectrum * np.conj(spectrum))[:n]
    energy = np.concatenate([[0.0], np.cumsum(x * x)])
    lags = np.arange(n)
    head = energy[n - lags]  # x[0, n - lag)
    tail = energy[n] - energy[lags]  # x[lag, n)
    scores = product / np.sqrt(head * tail + 1e-30)
    shortest, longest = int(RATE / highest), int(RATE / lowest)
    best = scores[shortest:longest + 2].max()
    for lag in range(shortest + 1, longest + 1):
        a, b, c = scores[lag - 1:lag + 2]
        if b >= 0.9 * best and b >= a and b >= c:
            curve = a - 2 * b + c
            return RATE / (lag + (0.5 * (a - c) / curve if curve < 0 else 0.0))
    return 0.0


def rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64))))


def largest_step(x):
    return float(np.abs(np.diff(x.astype(np.float64), axis=0)).max())


def run(stream, samples, sizes, changes=None):
    """samples through the stream in blocks of the sizes (cycled); changes
    maps sample positions (block boundaries) to set() arguments."""
    changes = changes or {}
    out, at, index = [], 0, 0
    while at < len(samples):
        if at in changes:
            stream.set(**changes[at])
        size = sizes[index % len(sizes)]
        following = [position for position in changes if position > at]
        size = min(size, min(following) - at) if following else size
        out.append(stream.process(samples[at:at + size]))
        at += size
        index += 1
    return np.concatenate(out)


CHANGES = [
    (dict(), dict(pitch=-50), 1),
    (dict(), dict(semitones=7), 1),
    (dict(pitch=-100), dict(pitch=100), 1),
    (dict(pitch=100), dict(ratio=0.5), 1),
    (dict(), dict(timbre=60), 1),
    (dict(pitch=50), dict(quality="clean"), 1),
    (dict(pitch=-50), dict(quality="clean", keep_formants=True), 8),
    (dict(pitch=-100, quality="clean"), dict(keep_formants=True), 8),
    (dict(pitch=100, quality="clean", keep_formants=True), dict(quality="faithful"), 8),
]


@pytest.mark.parametrize("before, change, harmonics", CHANGES,
                         ids=[" -> ".join(str(d) for d in case[:2]) for case in CHANGES])
def test_a_change_is_heard_soon_without_click_or_dip(before, change, harmonics):
    samples = tone(4.0, harmonics=harmonics)
    stream = sondrell.Stream(RATE, 1, **before)
    out = run(stream, samples, [BLOCK], {CHANGE_AT: change})
    # The new chains are primed from the input already taken and fade in
    # from the block after set(): at the same sample of the output.
    change_out = CHANGE_AT
    fade_end = change_out + FADE + 1
    # The reference: a stream on the new settings from the start.
    reference = run(sondrell.Stream(RATE, 1, **stream_settings(before, change)), samples, [BLOCK])

    # No click: the fade steps no further than the old chains before it or
    # the new ones after it do (but for float rounding); equal-power gains
    # reached sqrt 2 times that where old and new are in phase.
    step_before = largest_step(out[change_out - ms(500):change_out])
    step_after = largest_step(out[fade_end:fade_end + ms(600)])
    step_around = largest_step(out[change_out - ms(50):fade_end])
    assert step_around <= max(step_before, step_after) * (1 + 1e-6)

    level_before = rms(out[change_out - ms(500):change_out])
    level_after = rms(out[fade_end + ms(100):fade_end + ms(600)])
    lowest = min(rms(out[at:at + ms(20)]) for at in range(change_out - ms(20), fade_end, ms(1)))
    assert lowest >= min(level_before, level_after) * 10 ** (-3 / 20), (level_before, level_after)

    # After the crossfade the output sounds at the new settings' pitch within
    # 100 ms. (Its level is not compared: the raising engine's level on a
    # lone sine depends on where in the tone it started.)
    wanted = pitch_hz(reference[-ms(300):-ms(100)])
    heard = pitch_hz(out[change_out + ms(100):change_out + ms(300)])
    assert heard == pytest.approx(wanted, rel=0.02)
    old = pitch_hz(out[change_out - ms(300):change_out - ms(100)])
    if abs(old - wanted) > 0.002 * wanted:
        assert abs(heard - wanted) < abs(heard - old), (old, wanted)


def stream_settings(before, change):
    """The constructor's arguments for the settings a set() leaves."""
    merged = dict(before)
    for group in (("semitones", "ratio", "pitch"), ("timbre", "timbre_ratio")):
        if any(name in change for name in group):
            for name in group:
                merged.pop(name, None)
    merged.update(change)
    if merged.get("quality") == "faithful" and "keep_formants" not in change:
        merged.pop("keep_formants", None)
    return merged


def test_after_a_timbre_change_the_output_is_nearly_that_of_the_new_settings():
    """Without a pitch change (no time scaling whose cuts depend on where the
    chains started) the primed chains sound as chains on the new settings
    from the start: after the crossfade the output is within a few percent
    of such a stream's, sample for sample."""
    samples = tone(3.0, harmonics=4)
    stream = sondrell.Stream(RATE, 1)
    out = run(stream, samples, [BLOCK], {CHANGE_AT // 2: dict(timbre=-40, adv=70)})
    reference = run(sondrell.Stream(RATE, 1, timbre=-40, adv=70), samples, [BLOCK])
    after = CHANGE_AT // 2 + stream.latency + FADE + ms(50)
    difference = rms(out[after:] - reference[after:])
    assert difference < 0.05 * rms(reference[after:])


SIZES = [[1, 7, 333], [1021], [4096], [64, 4999, 13], "random"]


@pytest.mark.parametrize("sizes", SIZES, ids=str)
def test_changes_start_at_their_sample_whatever_the_block_sizes(voice_stereo, sizes):
    """Changes given at the same positions give the same samples for any
    blocks, also where one is given while another still fades (it starts
    where that fade ends)."""
    samples, rate = voice_stereo
    samples = samples[:3 * rate]
    changes = {20000: dict(pitch=-60), 20000 + FADE // 3: dict(pitch=40, timbre=-20), 61111: dict(quality="clean"),
               90001: dict(semitones=-5, keep_formants=True)}
    if sizes == "random":
        sizes = list(np.random.default_rng(5).integers(1, 3000, size=200))
    expected = run(sondrell.Stream(rate, 2), samples, [8192], changes)
    got = run(sondrell.Stream(rate, 2), samples, sizes, changes)
    np.testing.assert_array_equal(got, expected)


def test_many_rapid_changes_keep_up_and_end_on_the_last():
    """A change before every block for two seconds: the output stays finite
    and in level, and ends on the last setting asked for."""
    samples = tone(3.5)
    stream = sondrell.Stream(RATE, 1)
    changes = {at: dict(pitch=int(at // 128 * 37 % 201) - 100) for at in range(0, 2 * RATE, 128)}
    out = run(stream, samples, [128], changes)
    last = changes[max(changes)]
    assert stream.settings.pitch == last["pitch"]
    assert np.isfinite(out).all() and np.abs(out).max() < 2.0
    reference = run(sondrell.Stream(RATE, 1, **last), samples, [128])
    # Taken up within a crossfade (and a block) of the last change.
    settled = max(changes) + 128 + stream.latency + 2 * FADE
    assert pitch_hz(out[settled + ms(50):settled + ms(250)]) == pytest.approx(pitch_hz(reference[-ms(300):]),
                                                                              rel=0.02)


def test_set_before_the_first_sample_applies_without_fade(voice):
    samples, rate = voice
    stream = sondrell.Stream(rate, 1, pitch=20)
    stream.set(semitones=-4, timbre=15)
    out = np.concatenate([stream.process(samples), stream.flush()])
    np.testing.assert_array_equal(out[stream.latency:], sondrell.process(samples, rate, semitones=-4, timbre=15))


def test_the_same_settings_again_change_nothing(voice):
    samples, rate = voice
    changed = sondrell.Stream(rate, 1, pitch=-20)
    plain = sondrell.Stream(rate, 1, pitch=-20)
    changes = {30000: dict(pitch=-20), 50000: dict(), 70000: dict(adv=25, quality="faithful")}
    np.testing.assert_array_equal(run(changed, samples, [1000], changes), run(plain, samples, [1000]))


def test_flush_after_changes_gives_the_tail_and_starts_anew_on_the_latest_settings(voice):
    samples, rate = voice
    clip = samples[:40000]
    changes = {10000: dict(pitch=-30), 30000: dict(timbre_ratio=1.2), 39000: dict(quality="clean")}
    stream = sondrell.Stream(rate, 1, pitch=30)
    run(stream, clip, [999], changes)
    # The tail is what silence after the input gives, the last change still
    # fading in it (it starts 1000 samples before the end).
    tail = stream.flush()
    assert len(tail) == stream.latency
    followed = sondrell.Stream(rate, 1, pitch=30)
    padded = np.concatenate([clip, np.zeros(stream.latency, np.float32)])
    np.testing.assert_array_equal(tail, run(followed, padded, [999], changes)[len(clip):])
    assert rms(tail) > 0.01
    again = np.concatenate([stream.process(clip), stream.flush()])
    fresh = sondrell.Stream(rate, 1, pitch=-30, timbre_ratio=1.2, quality="clean")
    np.testing.assert_array_equal(again, np.concatenate([fresh.process(clip), fresh.flush()]))


def test_streams_changed_in_threads_give_what_they_give_alone(voice):
    """The GIL is released while the chains run and each stream keeps its
    own state: four threads, each a stream with its own changes, give the
    serial results."""
    import concurrent.futures

    samples, rate = voice
    clip = samples[:60000]

    def one(k):
        stream = sondrell.Stream(rate, 1, pitch=-10 * k)
        return run(stream, clip, [500 + 111 * k], {20000: dict(pitch=10 * k), 40000 + 1000 * k: dict(timbre=-5 * k)})

    serial = [one(k) for k in range(4)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(one, range(4)))
    for a, b in zip(serial, threaded):
        np.testing.assert_array_equal(a, b)
