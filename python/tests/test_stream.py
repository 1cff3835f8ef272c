"""sondrell.Stream: blocks of any size give process()'s samples, delayed by
the stream's latency (one per rate), and flush() delivers the rest."""

import numpy as np
import pytest

import sondrell

SETTINGS = [dict(pitch=-40, timbre=20), dict(), dict(pitch=50, timbre=-30, adv=60),
            dict(pitch=-40, quality="clean", keep_formants=True)]


def split(samples, sizes):
    """samples cut into consecutive blocks: a fixed size, or "random"."""
    if sizes == "random":
        rng = np.random.default_rng(11)
        cuts = np.cumsum(rng.integers(1, 9000, size=len(samples) // 1000))
        return np.split(samples, cuts[cuts < len(samples)])
    return [samples[i:i + sizes] for i in range(0, len(samples), sizes)]


def streamed(stream, blocks):
    out = [stream.process(block) for block in blocks]
    for block, result in zip(blocks, out):
        assert result.shape == block.shape and result.dtype == block.dtype
    tail = stream.flush()
    assert len(tail) == stream.latency
    return np.concatenate(out + [tail])


@pytest.mark.parametrize("settings", SETTINGS, ids=["lowering", "neutral", "raising", "clean, formants kept"])
@pytest.mark.parametrize("sizes", [1, 64, 1000, "random"])
def test_blocks_give_process_delayed_by_latency(voice, settings, sizes):
    samples, rate = voice
    # A second and a half: past the latency, over many frames of both stages
    # (blocks of one sample cost a Python call each).
    clip = samples[:66150] if sizes in (1, 64) else samples
    stream = sondrell.Stream(rate, 1, **settings)
    out = streamed(stream, split(clip, sizes))
    latency = stream.latency
    assert latency > 0
    np.testing.assert_array_equal(out[:latency], 0)
    np.testing.assert_array_equal(out[latency:], sondrell.process(clip, rate, **settings))


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_stereo_blocks_of_random_sizes(voice_stereo, dtype):
    samples, rate = voice_stereo
    samples = samples.astype(dtype)
    stream = sondrell.Stream(rate, 2, pitch=-60)
    out = streamed(stream, split(samples, "random"))
    assert out.dtype == dtype
    np.testing.assert_array_equal(out[stream.latency:], sondrell.process(samples, rate, pitch=-60))


@pytest.mark.parametrize("frames", [0, 1, 700, 5000])
def test_input_shorter_than_the_latency(voice, frames):
    """Nothing but silence comes out before flush(); flush() owes the rest of
    the silence and then the whole processed input."""
    samples, rate = voice
    clip = samples[20000:20000 + frames]
    stream = sondrell.Stream(rate, 1, semitones=-2)
    assert frames < stream.latency
    head = stream.process(clip)
    np.testing.assert_array_equal(head, 0)
    out = np.concatenate([head, stream.flush()])
    np.testing.assert_array_equal(out[stream.latency:], sondrell.process(clip, rate, semitones=-2))


def test_a_stream_starts_anew_after_flush(voice):
    samples, rate = voice
    clip = samples[:30000]
    stream = sondrell.Stream(rate, 1, pitch=30)
    first = streamed(stream, split(clip, 1000))
    second = streamed(stream, split(clip, 777))
    np.testing.assert_array_equal(first, second)


@pytest.mark.parametrize("rate, latency", [(8000, 2106), (44100, 8250), (48000, 8250), (96000, 15620)])
def test_latency_is_one_per_rate_whatever_the_settings(rate, latency):
    """The longest priming of any setting at the rate, so that settings can
    change mid-stream without moving the output."""
    for settings in SETTINGS + [dict(pitch=-100), dict(pitch=1), dict(pitch=100, quality="clean")]:
        assert sondrell.Stream(rate, 2, **settings).latency == latency, settings


def test_mono_stream_takes_one_or_two_dimensional_blocks(voice):
    samples, rate = voice
    clip = samples[:20000]
    flat = sondrell.Stream(rate, 1, pitch=-10)
    column = sondrell.Stream(rate, 1, pitch=-10)
    a = np.concatenate([flat.process(clip), flat.flush()])
    b = np.concatenate([column.process(clip.reshape(-1, 1)), column.flush()])
    assert a.ndim == 1 and b.shape == (len(a), 1)
    np.testing.assert_array_equal(a, b[:, 0])
