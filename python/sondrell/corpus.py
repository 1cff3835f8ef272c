"""Whole corpora of sound files, on one machine or a Dask cluster.

    import sondrell.corpus
    report = sondrell.corpus.process("clips/", "lowered/", {"semitones": -3})

    from distributed import Client
    report = sondrell.corpus.process(paths, "/shared/lowered", {"semitones": -3},
                                     client=Client("tcp://scheduler:8786"))

Each input becomes a file of the same name in output_dir, with the input's
format, subtype, rate, channels and length. An output appears only complete
(written beside its final name, then renamed), so an interrupted run leaves
no partial file under an output's name. A later run skips every output that
is complete: one that libsndfile opens and whose rate, channels and length
match its input's. Outputs made with other settings look complete too: give
a new output_dir, or overwrite=True, when the settings change.

The workers need the sondrell package installed and must see the inputs and
output_dir under the same paths (a shared file system on a real cluster).
"""

import os
from concurrent.futures import Future
from dataclasses import dataclass, field
from typing import Dict, List

__all__ = ["process", "Report", "is_complete", "SerialClient"]

PROCESSED = "processed"
SKIPPED = "skipped"
FAILED = "failed"


@dataclass
class Report:
    """What a run did, by input path."""

    processed: List[str] = field(default_factory=list)
    skipped: List[str] = field(default_factory=list)  # outputs already complete
    failed: Dict[str, str] = field(default_factory=dict)  # input -> error message

    @property
    def ok(self):
        return not self.failed

    def __str__(self):
        lines = [f"{len(self.processed)} processed, {len(self.skipped)} skipped, {len(self.failed)} failed"]
        lines += [f"failed: {path}: {message}" for path, message in sorted(self.failed.items())]
        return "\n".join(lines)


class SerialClient:
    """Runs each task at once in the calling thread; anything with submit()
    returning a future serves, e.g. concurrent.futures.ThreadPoolExecutor."""

    def submit(self, function, *args, **kwargs):
        future = Future()
        try:
            future.set_result(function(*args, **kwargs))
        except BaseException as error:  # delivered through the future, as executors do
            future.set_exception(error)
        return future


def is_complete(src, dst):
    """Whether dst is a readable sound file with src's rate, channels and length."""
    import soundfile

    if not os.path.isfile(dst):
        return False
    try:
        made, source = soundfile.info(dst), soundfile.info(src)
    except (RuntimeError, OSError):  # soundfile raises RuntimeError for unreadable files
        return False
    return (made.samplerate, made.channels, made.frames, made.subtype) == \
        (source.samplerate, source.channels, source.frames, source.subtype)


def process_one(src, dst, settings, overwrite=False):
    """One file: (src, status, message). Never raises for a bad input, so that
    one file cannot fail the run."""
    try:
        if not overwrite and is_complete(src, dst):
            return src, SKIPPED, ""
        from .files import process_file

        process_file(src, dst, **settings)
        return src, PROCESSED, ""
    except Exception as error:  # reported per file
        return src, FAILED, f"{type(error).__name__}: {error}"


def _sound_files(directory):
    import soundfile

    extensions = {"." + name.lower() for name in soundfile.available_formats()} | {".aif", ".oga", ".opus"}
    names = sorted(os.listdir(directory))
    return [os.path.join(directory, name) for name in names
            if os.path.splitext(name)[1].lower() in extensions and os.path.isfile(os.path.join(directory, name))]


def _jobs(inputs, output_dir):
    if isinstance(inputs, (str, os.PathLike)):
        if not os.path.isdir(inputs):
            raise ValueError(f"{os.fspath(inputs)} is not a directory (give a directory or a list of files)")
        sources = _sound_files(os.fspath(inputs))
    else:
        sources = [os.fspath(path) for path in inputs]
    targets = {}
    for src in sources:
        dst = os.path.join(os.fspath(output_dir), os.path.basename(src))
        if dst in targets:
            raise ValueError(f"{targets[dst]} and {src} would both be written to {dst}")
        if os.path.abspath(dst) == os.path.abspath(src):
            raise ValueError(f"{src} would be overwritten by its own output")
        targets[dst] = src
    return [(src, dst) for dst, src in targets.items()]


def process(inputs, output_dir, settings=None, client=None, *, overwrite=False, workers=None, files_per_task=None):
    """Processes every input into output_dir and returns a Report.

    inputs: a directory (its sound files) or a list of paths. settings: the
    keywords of sondrell.process, e.g. {"semitones": -3}, or {"semitones": -3,
    "quality": "clean", "keep_formants": True} for the clean sound mode. client: a Dask
    distributed Client (a real cluster: Client("tcp://scheduler:8786")), any
    object with submit() like a ThreadPoolExecutor or SerialClient(), or None
    for a local Dask cluster started for this call (with `workers` worker
    processes, one thread each; Dask's default when None). files_per_task:
    how many files one task takes (default 8 on Dask, whose cost per task
    is about that of a short clip; 1 elsewhere).
    """
    from . import _settings

    settings = dict(settings or {})
    _settings.amounts(**settings)  # bad settings fail here, not once per file
    jobs = _jobs(inputs, output_dir)
    if files_per_task is not None and (isinstance(files_per_task, bool) or not isinstance(files_per_task, int)
                                       or files_per_task < 1):
        raise ValueError(f"files_per_task must be a positive integer, not {files_per_task!r}")
    os.makedirs(output_dir, exist_ok=True)

    def run(runner):
        per_task = files_per_task or (8 if _is_dask(runner) else 1)
        return _run(runner, jobs, settings, overwrite, per_task)

    if client is None:
        from distributed import Client, LocalCluster

        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, \
                Client(cluster) as local:
            return run(local)
    return run(client)


def process_batch(pairs, settings, overwrite=False):
    """Several files in one task: [(src, status, message), ...]."""
    return [process_one(src, dst, settings, overwrite) for src, dst in pairs]


def _run(client, jobs, settings, overwrite, files_per_task):
    sources = [src for src, _ in jobs]
    batches = [jobs[i:i + files_per_task] for i in range(0, len(jobs), files_per_task)]
    if _is_dask(client):
        # One call for all tasks and one to collect them: a submit() or a
        # result() per task costs a round trip to the scheduler each.
        futures = client.map(process_batch, batches, settings=settings, overwrite=overwrite, pure=False)
        gathered = client.gather(futures, errors="skip")
    else:
        futures = [client.submit(process_batch, batch, settings, overwrite) for batch in batches]
        gathered = []
    results = {result[0]: result for batch in gathered for result in batch}
    for batch, future in zip(batches, futures):
        if batch[0][0] in results:
            continue
        try:
            results.update((result[0], result) for result in future.result())
        except Exception as error:  # the task itself failed (its worker died, say)
            results.update((src, (src, FAILED, f"{type(error).__name__}: {error}")) for src, _ in batch)
    report = Report()
    for src in sources:
        _, status, message = results[src]
        if status == PROCESSED:
            report.processed.append(src)
        elif status == SKIPPED:
            report.skipped.append(src)
        else:
            report.failed[src] = message
    return report


def _is_dask(client):
    return type(client).__module__.startswith("distributed")
