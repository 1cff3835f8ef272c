"""sondrell.corpus: a folder of files serially, on threads and on a Dask
cluster; failures reported per file, no partial files, resuming."""

import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import soundfile

from sondrell import corpus

distributed = pytest.importorskip("distributed")

SETTINGS = {"semitones": -3, "timbre": 10}


@pytest.fixture(scope="module")
def clips(tmp_path_factory, voice):
    """40 short clips of the voice: a third of a second each, mono and
    stereo, 16-bit and float."""
    samples, rate = voice
    folder = tmp_path_factory.mktemp("clips")
    for index in range(40):
        start = index * 7000
        clip = samples[start:start + rate // 3]
        if index % 4 == 1:
            clip = np.stack([clip, clip[::-1]], axis=1)
        subtype = "FLOAT" if index % 5 == 2 else "PCM_16"
        soundfile.write(folder / f"clip{index:02d}.wav", clip, rate, subtype=subtype)
    return folder


@pytest.fixture(scope="module")
def serial(tmp_path_factory, clips):
    """The serial run's output folder."""
    out = tmp_path_factory.mktemp("serial")
    report = corpus.process(clips, out, SETTINGS, client=corpus.SerialClient())
    assert (len(report.processed), report.skipped, report.failed) == (40, [], {})
    return out


@pytest.fixture(scope="module")
def threads_client():
    """A cheap client of the same kind as Dask's, for the resume tests: an
    in-process cluster of two workers."""
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        yield client


def folder_bytes(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


def test_two_threads_without_a_client_equal_the_serial_run(tmp_path, clips, serial):
    out = tmp_path / "threads"
    report = corpus.process(clips, out, SETTINGS, workers=2)  # two threads of this process
    assert (len(report.processed), report.skipped, report.failed) == (40, [], {})
    assert folder_bytes(out) == folder_bytes(serial)


def test_threads_equal_the_serial_run(tmp_path, clips, serial):
    with ThreadPoolExecutor(4) as pool:
        report = corpus.process(clips, tmp_path, SETTINGS, client=pool)
    assert len(report.processed) == 40
    assert folder_bytes(tmp_path) == folder_bytes(serial)


def test_a_corrupt_file_is_reported_and_the_others_are_done(tmp_path, clips, serial, threads_client):
    inputs = sorted(str(clips / name) for name in os.listdir(clips))[:6]
    broken = tmp_path / "broken.wav"
    broken.write_bytes(b"RIFF\x10\x00\x00\x00WAVEfmt garbage")
    missing = str(tmp_path / "missing.wav")
    out = tmp_path / "out"
    # Three files per task: the bad ones share their tasks with good ones.
    report = corpus.process(inputs[:3] + [str(broken), missing] + inputs[3:], out, SETTINGS, client=threads_client,
                            files_per_task=3)
    assert report.processed == inputs and not report.ok
    assert sorted(report.failed) == sorted([str(broken), missing])
    assert "Error" in report.failed[str(broken)]
    assert "2 failed" in str(report)
    # Only the complete outputs, and nothing for the failed inputs.
    assert sorted(os.listdir(out)) == [os.path.basename(path) for path in inputs]
    for path in inputs:
        name = os.path.basename(path)
        assert (out / name).read_bytes() == (serial / name).read_bytes()


def test_a_second_run_skips_what_is_complete(tmp_path, clips, serial, threads_client):
    inputs = sorted(str(clips / name) for name in os.listdir(clips))[:8]
    out = tmp_path / "out"
    first = corpus.process(inputs, out, SETTINGS, client=threads_client)
    assert first.processed == inputs
    # An interrupted earlier run: one output cut short under its own name, one
    # missing, and a temporary file left behind by a killed worker.
    (out / "clip03.wav").unlink()
    data, rate = soundfile.read(out / "clip05.wav", dtype="int16")
    soundfile.write(out / "clip05.wav", data[:1000], rate, subtype="PCM_16")
    (out / ".clip06.wav.123-abcd.partial").write_bytes(b"half")
    untouched = (out / "clip00.wav").stat().st_mtime_ns
    second = corpus.process(inputs, out, SETTINGS, client=threads_client)
    redone = [path for path in inputs if os.path.basename(path) in ("clip03.wav", "clip05.wav")]
    assert second.processed == redone
    assert sorted(second.skipped) == sorted(set(inputs) - set(redone))
    assert (out / "clip00.wav").stat().st_mtime_ns == untouched
    for path in inputs:
        name = os.path.basename(path)
        assert (out / name).read_bytes() == (serial / name).read_bytes()
    overwritten = corpus.process(inputs, out, SETTINGS, client=threads_client, overwrite=True)
    assert overwritten.processed == inputs


@pytest.mark.parametrize("inputs,settings,options,message", [
    (lambda clips: [clips / "clip00.wav", clips / "sub" / "clip00.wav"], SETTINGS, {}, "would both be written"),
    (lambda clips: clips / "clip00.wav", SETTINGS, {}, "is not a directory"),
    (lambda clips: clips, {"semitones": 30}, {}, "semitones 30 is outside"),
    (lambda clips: clips, {"quality": "pristine"}, {}, "quality must be 'faithful', 'clean' or 'live'"),
    (lambda clips: clips, {"keep_formants": True}, {}, "keep_formants=True needs quality='clean'"),
    (lambda clips: clips, SETTINGS, {"files_per_task": 0}, "files_per_task must be a positive integer"),
], ids=["same name twice", "a file for a folder", "bad settings", "bad quality", "formants kept but faithful",
        "no files per task"])
def test_bad_runs_fail_before_any_work(tmp_path, clips, inputs, settings, options, message):
    with pytest.raises(ValueError, match=message):
        corpus.process(inputs(clips), tmp_path / "out", settings, client=corpus.SerialClient(), **options)
    assert not (tmp_path / "out").exists()


def test_the_sound_mode_reaches_every_file(tmp_path, clips):
    """Settings with the clean mode give each file what process_file gives."""
    import sondrell

    settings = dict(SETTINGS, quality="clean", keep_formants=True)
    inputs = [clips / f"clip{index:02d}.wav" for index in range(4)]
    report = corpus.process(inputs, tmp_path / "out", settings, client=corpus.SerialClient())
    assert len(report.processed) == 4
    for source in inputs:
        sondrell.process_file(source, tmp_path / "expected.wav", **settings)
        assert (tmp_path / "out" / source.name).read_bytes() == (tmp_path / "expected.wav").read_bytes()
        faithful = tmp_path / "faithful.wav"
        sondrell.process_file(source, faithful, **SETTINGS)
        assert faithful.read_bytes() != (tmp_path / "expected.wav").read_bytes()


def test_an_output_folder_inside_the_inputs_is_refused(clips):
    with pytest.raises(ValueError, match="overwritten by its own output"):
        corpus.process([clips / "clip00.wav"], clips, SETTINGS, client=corpus.SerialClient())
