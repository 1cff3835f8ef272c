"""What new users hit first, as a table of faults (the input, what must
happen, nothing lost), then the layouts, settings, levels, the live mode,
the torch transforms in a DataLoader and corpora run as plain scripts."""

import copy
import os
import pathlib
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
import soundfile

import sondrell
from sondrell import corpus, files

RATE = 16000
PACKAGE = os.environ.get("PYTHONPATH", "")


def tone(seconds=0.5, channels=1, level=0.3, rate=RATE):
    t = np.arange(int(seconds * rate)) / rate
    mono = (level * np.sin(2 * np.pi * 220 * t) * np.sin(np.pi * t / seconds)).astype(np.float32)
    return mono if channels == 1 else np.ascontiguousarray(np.stack([mono, mono[::-1]], axis=1))


def snapshot(folder):
    """Every file below folder with its bytes."""
    return {str(path.relative_to(folder)): path.read_bytes() for path in sorted(folder.rglob("*")) if path.is_file()}


@pytest.fixture
def voice_file(tmp_path):
    path = tmp_path / "voice.wav"
    soundfile.write(path, tone(), RATE, subtype="PCM_16")
    return path


def run_process_file(dst):
    def run(folder):
        sondrell.process_file(folder / "voice.wav", folder / dst, semitones=1)
    return run


def link(kind):
    def setup(folder):
        getattr(os, kind)(folder / "voice.wav", folder / "alias.wav")
    return setup


def killed_write(folder):
    """A partial file of a process_file that was killed: its process is gone."""
    done = subprocess.run([sys.executable, "-c", "import os; print(os.getpid())"], capture_output=True, text=True)
    (folder / f".out.wav.{int(done.stdout)}-0123abcd.partial").write_bytes(b"\0" * 4096)


def interrupted_write(folder, monkeypatch):
    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt
    monkeypatch.setattr(soundfile.SoundFile, "write", interrupt)


# (name, setup, the call, the exception it raises (None: none), files that
# must exist afterwards with their format and subtype, files that must not).
FAULTS = [
    ("output is the input", None, run_process_file("voice.wav"), ValueError, {}, []),
    ("output is a hard link to the input", link("link"), run_process_file("alias.wav"), ValueError, {}, []),
    ("output is a symbolic link to the input", link("symlink"), run_process_file("alias.wav"), ValueError, {}, []),
    ("FLAC by its name", None, run_process_file("out.flac"), None, {"out.flac": ("FLAC", "PCM_16")}, []),
    ("MP3 by its name", None, run_process_file("out.mp3"), None, {"out.mp3": ("MP3", "MPEG_LAYER_III")}, []),
    ("an unknown extension", None, run_process_file("pf.xyz"), ValueError, {}, ["pf.xyz"]),
    ("a stale partial file of a killed write", killed_write, run_process_file("out.wav"), None,
     {"out.wav": ("WAV", "PCM_16")}, []),
]


@pytest.mark.parametrize("name, setup, call, error, made, absent", FAULTS, ids=[case[0] for case in FAULTS])
def test_faults_leave_nothing_lost(tmp_path, voice_file, name, setup, call, error, made, absent):
    if setup is not None:
        setup(tmp_path)
    before = snapshot(tmp_path)
    if error is None:
        call(tmp_path)
    else:
        with pytest.raises(error):
            call(tmp_path)
    after = snapshot(tmp_path)
    for path, content in before.items():  # nothing lost or changed (the stale partial aside)
        if not path.endswith(".partial"):
            assert after.get(path) == content, path
    assert not [path for path in after if path.endswith(".partial")]
    for path, (file_format, subtype) in made.items():
        info = soundfile.info(tmp_path / path)
        assert (info.format, info.subtype, info.frames) == (file_format, subtype, soundfile.info(voice_file).frames) \
            or (file_format == "MP3" and (info.format, info.subtype) == (file_format, subtype))
    for path in absent:
        assert not (tmp_path / path).exists()


def test_an_interrupted_write_leaves_nothing(tmp_path, voice_file, monkeypatch):
    (tmp_path / "out.wav").write_bytes(b"old")
    interrupted_write(tmp_path, monkeypatch)
    with pytest.raises(KeyboardInterrupt):
        sondrell.process_file(voice_file, tmp_path / "out.wav", semitones=1)
    assert sorted(os.listdir(tmp_path)) == ["out.wav", "voice.wav"]
    assert (tmp_path / "out.wav").read_bytes() == b"old"


def test_a_partial_file_of_a_running_write_stays(tmp_path, voice_file):
    running = tmp_path / f".out.wav.{os.getpid()}-0123abcd.partial"
    running.write_bytes(b"busy")
    sondrell.process_file(voice_file, tmp_path / "out.wav")
    assert running.read_bytes() == b"busy"


def test_the_type_follows_the_name_by_the_commands_rule(tmp_path, host, voice_file):
    """process_file and the command choose the same type and encoding."""
    mp3 = tmp_path / "voice.mp3"
    sondrell.process_file(voice_file, mp3)
    for source in (voice_file, mp3):
        for name in ("a.flac", "a.wav", "a.aiff", "a.ogg", "a.caf"):
            ours, theirs = tmp_path / f"py-{source.suffix[1:]}-{name}", tmp_path / f"cmd-{source.suffix[1:]}-{name}"
            sondrell.process_file(source, ours, semitones=-2)
            host(source, theirs, "-p", "-2")
            assert (soundfile.info(ours).format, soundfile.info(ours).subtype) == \
                (soundfile.info(theirs).format, soundfile.info(theirs).subtype), name
    assert soundfile.info(tmp_path / "py-mp3-a.wav").subtype == "PCM_16"


# ---- layouts, settings and levels ----

def test_channels_first_gives_the_transposed_result():
    samples = tone(channels=2)
    expected = sondrell.process(samples, RATE, pitch=-30)
    result = sondrell.process(np.ascontiguousarray(samples.T), RATE, pitch=-30, channels_first=True)
    assert result.shape == samples.T.shape
    np.testing.assert_array_equal(result, expected.T)
    # Stated explicitly, a short wide array is taken as (frames, channels).
    assert sondrell.process(np.zeros((2, 5), np.float32), RATE, channels_first=False).shape == (2, 5)


@pytest.mark.parametrize("ours, options", [
    (dict(cents=-300), ["--cents", "-300"]),
    (dict(timbre_semitones=2), ["--timbre-semitones", "2"]),
    (dict(cents=50, timbre_semitones=-1.5, quality="live"), ["--cents", "50", "--timbre-semitones", "-1.5", "--live"]),
    (dict(semitones=3, gain=-6.0), ["-p", "3", "--gain", "-6"]),
    (dict(pitch=-20, normalize=True), ["--pitch", "-20", "--normalize"]),
    (dict(pitch=-20, normalize=-3.0), ["--pitch", "-20", "--normalize=-3"]),
])
def test_the_commands_settings_give_the_commands_samples(tmp_path, host, ours, options):
    samples = tone(seconds=1.0)
    soundfile.write(tmp_path / "in.wav", samples, RATE, subtype="FLOAT")
    host(tmp_path / "in.wav", tmp_path / "out.wav", *options)
    expected, _ = soundfile.read(tmp_path / "out.wav", dtype="float32")
    np.testing.assert_allclose(sondrell.process(samples, RATE, **ours), expected, rtol=0, atol=2e-7)


@pytest.mark.parametrize("subtype, ours, options", [
    ("PCM_16", dict(semitones=-2, gain=-4.5), ["-p", "-2", "--gain", "-4.5"]),
    ("PCM_24", dict(pitch=30, normalize=-2.0), ["--pitch", "30", "--normalize=-2"]),
    ("FLOAT", dict(timbre=20, gain=3.0), ["--timbre", "20", "--gain", "3"]),
    ("PCM_U8", dict(pitch=-10), ["--pitch", "-10"]),
])
def test_files_with_a_level_change_are_the_commands_bytes(tmp_path, host, subtype, ours, options):
    """The command's level stage writes both (dither included)."""
    soundfile.write(tmp_path / "in.wav", tone(seconds=1.0), RATE, subtype=subtype)
    sondrell.process_file(tmp_path / "in.wav", tmp_path / "ours.wav", **ours)
    host(tmp_path / "in.wav", tmp_path / "theirs.wav", *options)
    assert (tmp_path / "ours.wav").read_bytes() == (tmp_path / "theirs.wav").read_bytes()


def test_a_file_clipped_at_full_scale_warns(tmp_path):
    soundfile.write(tmp_path / "in.wav", tone(level=0.99), RATE, subtype="PCM_16")
    with pytest.warns(sondrell.ClippingWarning, match=r"samples clipped at full scale .*gain=-"):
        sondrell.process_file(tmp_path / "in.wav", tmp_path / "out.wav", pitch=40, gain=6)


def test_clipping_warns_with_the_gain_that_avoids_it():
    loud = tone(level=0.999) * np.float32(1.5)
    with pytest.warns(sondrell.ClippingWarning, match=r"samples above full scale \(peak \+[0-9.]+ dBFS\); "
                                                      r"lower the level with gain=-[0-9.]+ or use normalize=True"):
        sondrell.process(loud, RATE)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sondrell.process(loud, RATE)
    advice = float(str(caught[0].message).split("gain=")[1].split()[0])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = sondrell.process(loud, RATE, gain=advice)
    assert np.max(np.abs(out)) <= 1.0


def test_unknown_corpus_settings_are_named_as_such(tmp_path):
    with pytest.raises(TypeError, match="unknown setting 'speed' in settings"):
        corpus.process([], tmp_path / "out", {"speed": 2})


# ---- the live mode ----

@pytest.mark.parametrize("rate, most", [(48000, 960), (44100, 882), (32000, 640), (16000, 400), (8000, 200)])
def test_a_live_stream_has_the_live_latency(rate, most):
    live = sondrell.Stream(rate, 2, quality="live")
    assert live.live and 0 < live.latency <= most
    assert live.latency < sondrell.Stream(rate, 2).latency
    for settings in (dict(pitch=-100), dict(pitch=100, timbre=40)):
        assert sondrell.Stream(rate, 2, quality="live", **settings).latency == live.latency


def test_a_stream_that_switches_to_live_keeps_its_latency():
    samples = tone(seconds=2.0)
    stream = sondrell.Stream(RATE, 1, pitch=30)
    latency = stream.latency
    first = stream.process(samples[:RATE // 2])
    stream.set(quality="live")
    rest = stream.process(samples[RATE // 2:])
    assert stream.latency == latency and not stream.live
    assert stream.settings.quality == sondrell._core.QUALITY_LIVE
    out = np.concatenate([first, rest, stream.flush()])[latency:]
    live = sondrell.process(samples, RATE, pitch=30, quality="live")
    # Once the crossfade is over the output is the live mode's, at its level
    # (the chains primed from the recent input need not be in step with a
    # run from the start sample for sample).
    settled = slice(RATE // 2 + RATE // 10, len(samples) - RATE // 10)
    level = 20 * np.log10(np.sqrt(np.mean(out[settled] ** 2)) / np.sqrt(np.mean(live[settled] ** 2)))
    assert abs(level) < 1.0


# ---- torch ----

torch = pytest.importorskip("torch")


class Clips(torch.utils.data.Dataset):
    """Eight copies of one clip, each through the transform."""

    def __init__(self, transform):
        self.transform = transform
        self.clip = torch.from_numpy(tone(seconds=0.25))

    def __len__(self):
        return 8

    def __getitem__(self, index):
        return self.transform(self.clip)


def loader_outputs(transform, seed, context=None):
    from torch.utils.data import DataLoader

    loader = DataLoader(Clips(transform), batch_size=1, num_workers=2, multiprocessing_context=context,
                        generator=torch.Generator().manual_seed(seed))
    return [batch[0] for batch in loader]


def test_transforms_pickle_with_their_state():
    from sondrell.torch import PitchShift

    shift = PitchShift(RATE, semitones=(-3, 3), seed=5)
    clip = torch.from_numpy(tone(seconds=0.25))
    shift(clip)
    restored, copied = pickle.loads(pickle.dumps(shift)), copy.deepcopy(shift)
    expected = shift(clip)
    assert torch.equal(restored(clip), expected) and torch.equal(copied(clip), expected)


def test_dataloader_workers_draw_apart_and_reproducibly():
    from sondrell.torch import PitchShift

    shift = PitchShift(RATE, semitones=(-4, 4), seed=3)
    first = loader_outputs(shift, seed=11, context="spawn")
    # The workers take items in turn: with one generator for both, items
    # 2k and 2k + 1 would be equal (each worker's k-th draw).
    assert all(not torch.equal(first[k], first[k + 1]) for k in range(0, len(first), 2))
    again = loader_outputs(shift, seed=11)  # fork: the same draws for the same base seed
    assert all(torch.equal(a, b) for a, b in zip(first, again))


def test_a_time_channels_tensor_is_refused_at_once():
    from sondrell.torch import PitchShift

    stereo = torch.from_numpy(tone(seconds=0.25, channels=2))  # (time, channels), as soundfile reads it
    with pytest.raises(ValueError, match=r"shape \(4000, 2\).*\(\.\.\., time\)"):
        PitchShift(RATE, semitones=2)(stereo)
    assert PitchShift(RATE, semitones=2)(stereo.T.contiguous()).shape == (2, 4000)


# ---- corpora ----

def test_a_corpus_script_without_a_guard_finishes(tmp_path):
    clips = tmp_path / "clips"
    clips.mkdir()
    for index in range(6):
        soundfile.write(clips / f"clip{index}.wav", tone(), RATE)
    script = tmp_path / "lower.py"
    script.write_text(textwrap.dedent(f"""\
        import sondrell.corpus
        report = sondrell.corpus.process({str(clips)!r}, {str(tmp_path / 'lowered')!r}, {{"semitones": -3}})
        print(report)
        """))
    done = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("6 processed, 0 skipped, 0 failed")
    assert "Traceback" not in done.stderr
    assert sorted(os.listdir(tmp_path / "lowered")) == [f"clip{index}.wav" for index in range(6)]


def listening_sockets():
    """(address, port) of every socket of this process that listens."""
    inodes = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    found = []
    for table in ("tcp", "tcp6"):
        with open(f"/proc/self/net/{table}") as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # 0A: LISTEN
                    address, port = fields[1].split(":")
                    found.append((address, int(port, 16)))
    return found


LOOPBACK = {"0100007F", "00000000000000000000000001000000"}


def test_nothing_listens_beyond_loopback_while_a_corpus_runs(tmp_path, monkeypatch):
    clips = tmp_path / "clips"
    clips.mkdir()
    for index in range(4):
        soundfile.write(clips / f"clip{index}.wav", tone(), RATE)
    seen = []
    original = corpus.process_one

    def watching(*args, **kwargs):
        seen.extend(listening_sockets())
        return original(*args, **kwargs)

    monkeypatch.setattr(corpus, "process_one", watching)
    assert corpus.process(clips, tmp_path / "out", {"semitones": 2}).ok
    assert [socket for socket in seen if socket[0] not in LOOPBACK] == []


def test_a_worker_without_sondrell_is_named_within_seconds(tmp_path, voice_file):
    distributed = pytest.importorskip("distributed")
    environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    with distributed.LocalCluster(n_workers=0, host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        worker = subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", cluster.scheduler_address,
                                   "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1", "--no-nanny"],
                                  env=environment, cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            client.wait_for_workers(1, timeout=60)
            with pytest.raises(RuntimeError, match=r"worker tcp://127\.0\.0\.1:[0-9]+ cannot import sondrell "
                                                   r"\(ModuleNotFoundError"):
                corpus.process([voice_file], tmp_path / "out", {"semitones": 1}, client=client)
        finally:
            worker.terminate()
            worker.wait(timeout=30)


@pytest.mark.parametrize("with_tqdm", [True, False])
def test_progress_and_summary(tmp_path, voice_file, monkeypatch, capsys, with_tqdm):
    if with_tqdm:
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    report = corpus.process([voice_file], tmp_path / "out", {"semitones": 1}, progress=True)
    errors = capsys.readouterr().err
    assert report.ok
    assert "1/1" in errors if with_tqdm else "sondrell: 1 of 1 files" in errors
    assert "sondrell: 1 processed, 0 skipped, 0 failed in " in errors


def test_the_live_mode_reaches_every_entry_point(tmp_path):
    from sondrell.torch import PitchShift

    clip = tone(seconds=0.5)
    expected = sondrell.process(clip, RATE, semitones=2, quality="live")
    assert not np.array_equal(expected, sondrell.process(clip, RATE, semitones=2))
    assert torch.equal(PitchShift(RATE, semitones=2, quality="live")(torch.from_numpy(clip)), torch.from_numpy(expected))
    soundfile.write(tmp_path / "in.wav", clip, RATE, subtype="FLOAT")
    sondrell.process_file(tmp_path / "in.wav", tmp_path / "out.wav", semitones=2, quality="live")
    np.testing.assert_array_equal(soundfile.read(tmp_path / "out.wav", dtype="float32")[0], expected)
    assert corpus.process([tmp_path / "in.wav"], tmp_path / "corpus", {"semitones": 2, "quality": "live"}).ok
    np.testing.assert_array_equal(soundfile.read(tmp_path / "corpus" / "in.wav", dtype="float32")[0], expected)
    stream = sondrell.Stream(RATE, 1, semitones=2, quality="live")
    out = np.concatenate([stream.process(clip), stream.flush()])
    np.testing.assert_array_equal(out[stream.latency:], expected)
