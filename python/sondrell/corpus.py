"""Whole corpora of sound files, on one machine or a Dask cluster.

    import sondrell.corpus
    report = sondrell.corpus.process("clips/", "lowered/", {"semitones": -3})

    from distributed import Client
    report = sondrell.corpus.process(paths, "/shared/lowered", {"semitones": -3},
                                     client=Client("tcp://scheduler:8786"))

Without a client the files are processed by threads of the calling process
(the chains release the GIL): no process is started, nothing listens on the
network, and a plain script needs no ``if __name__ == "__main__":`` guard.
Each input becomes a file of the same name in output_dir, with the input's
format, subtype, rate, channels and length. An output appears only complete
(written beside its final name, then renamed), so an interrupted run leaves
no partial file under an output's name. A later run skips every output that
is complete: one that libsndfile opens and whose rate, channels and length
match its input's. Outputs made with other settings look complete too: give
a new output_dir, or overwrite=True, when the settings change.

The workers of a Dask cluster need the sondrell package installed (start
them from the environment that has it, e.g. ``venv/bin/dask worker
tcp://scheduler:8786``) and must see the inputs and output_dir under the same
paths (a shared file system). They are checked once before the map: a worker
that cannot import sondrell, soundfile or numpy raises RuntimeError naming it.
"""

import os
import sys
import time
from concurrent.futures import Future, ThreadPoolExecutor
from concurrent.futures import TimeoutError as _Timeout
from dataclasses import dataclass, field
from typing import Dict, List

import numpy as np

__all__ = ["process", "Report", "is_complete", "SerialClient", "check_workers"]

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
        """True when no file failed."""
        return not self.failed

    def summary(self):
        """One line: how many files were processed, skipped and failed."""
        return f"{len(self.processed)} processed, {len(self.skipped)} skipped, {len(self.failed)} failed"

    def __str__(self):
        lines = [self.summary()]
        lines += [f"failed: {path}: {message}" for path, message in sorted(self.failed.items())]
        return "\n".join(lines)


class SerialClient:
    """Runs each task at once in the calling thread; anything with submit()
    returning a future serves, e.g. concurrent.futures.ThreadPoolExecutor."""

    def submit(self, function, *args, **kwargs):
        """Runs function(*args, **kwargs) now; its result or error in a future."""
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
        from .files import same_file

        if os.path.abspath(dst) == os.path.abspath(src) or same_file(src, dst):
            raise ValueError(f"{src} would be overwritten by its own output")
        targets[dst] = src
    return [(src, dst) for dst, src in targets.items()]


def process(inputs, output_dir, settings=None, client=None, *, overwrite=False, workers=None, files_per_task=None,
            progress=None):
    """Processes every input into output_dir and returns a Report.

    inputs: a directory (its sound files) or a list of paths. settings: the
    keywords of sondrell.process, e.g. {"semitones": -3}, or {"semitones": -3,
    "quality": "clean", "keep_formants": True} for the clean sound mode
    ({"quality": "clean", "time_ratio": 0.8} makes every file 20 % shorter).
    client: None runs the files on `workers` threads of this process (the
    number of cores when None); a Dask distributed Client (a real cluster:
    Client("tcp://scheduler:8786")), checked once before the map; or any
    object with submit() like a ThreadPoolExecutor or SerialClient().
    files_per_task: how many files one task takes (default 8 on Dask, whose
    cost per task is about that of a short clip; 1 elsewhere). progress: a
    progress bar on standard error (tqdm where installed, a plain line
    otherwise) and a summary line at the end; None shows them when standard
    error is a terminal.
    """
    from . import _settings

    settings = dict(settings or {})
    check_settings(settings)
    jobs = _jobs(inputs, output_dir)
    if files_per_task is not None and (isinstance(files_per_task, bool) or not isinstance(files_per_task, int)
                                       or files_per_task < 1):
        raise ValueError(f"files_per_task must be a positive integer, not {files_per_task!r}")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, int) or workers < 1):
        raise ValueError(f"workers must be a positive integer, not {workers!r}")
    os.makedirs(output_dir, exist_ok=True)
    show = sys.stderr.isatty() if progress is None else bool(progress)
    meter = _Progress(len(jobs)) if show else None

    def run(runner):
        per_task = files_per_task or (8 if _is_dask(runner) else 1)
        report = _run(runner, jobs, settings, overwrite, per_task, meter)
        if meter is not None:
            meter.close(report)
        return report

    if client is None:
        with ThreadPoolExecutor(max_workers=workers or os.cpu_count() or 1,
                                thread_name_prefix="sondrell-corpus") as local:
            return run(local)
    if _is_dask(client):
        check_workers(client)
    return run(client)


def check_settings(settings):
    """Raises TypeError or ValueError, as sondrell.process would, for
    settings it would refuse (an unknown key named as such)."""
    import inspect

    from . import _gain_factor
    from . import process as process_array

    known = [name for name, parameter in inspect.signature(process_array).parameters.items()
             if parameter.kind == parameter.KEYWORD_ONLY and name != "channels_first"]
    unknown = sorted(set(settings) - set(known))
    if unknown:
        raise TypeError(f"unknown setting {unknown[0]!r} in settings (they are the keywords of sondrell.process: "
                        f"{', '.join(known)})")
    from . import _settings

    amounts = {key: value for key, value in settings.items() if key not in ("gain", "normalize", "time_ratio")}
    _settings.time_ratio(settings.get("time_ratio", 1.0), _settings.amounts(**amounts).quality)
    _gain_factor(np.zeros(1, np.float32), settings.get("gain", 0.0), settings.get("normalize"))


# Run on each Dask worker by value (its module is not importable there, so
# the function travels whole): which of the modules a task needs it lacks.
_PROBE_SOURCE = """
def probe():
    import importlib
    missing = []
    for name in ("numpy", "soundfile", "sondrell", "sondrell._core"):
        try:
            importlib.import_module(name)
        except Exception as error:
            missing.append(f"{name} ({type(error).__name__}: {error})")
    return missing
"""


def check_workers(client, timeout=30):
    """Raises RuntimeError naming every worker of a Dask client that cannot
    import what the tasks need, or when no worker joins or answers within
    timeout seconds."""
    namespace = {"__name__": "sondrell_worker_probe"}
    exec(_PROBE_SOURCE, namespace)
    try:
        client.wait_for_workers(1, timeout=timeout)  # workers may still be joining
    except Exception:
        raise RuntimeError(f"no worker joined the Dask cluster within {timeout} s") from None
    with ThreadPoolExecutor(max_workers=1) as waiter:
        answer = waiter.submit(client.run, namespace["probe"])
        try:
            found = answer.result(timeout=timeout)
        except _Timeout:
            raise RuntimeError(f"the Dask workers did not answer within {timeout} s") from None
    lacking = {worker: missing for worker, missing in found.items() if missing}
    if lacking:
        lines = [f"worker {worker} cannot import {', '.join(missing)}" for worker, missing in sorted(lacking.items())]
        raise RuntimeError("; ".join(lines) + " (start the workers from the Python environment where sondrell is "
                           "installed, e.g. venv/bin/dask worker SCHEDULER)")


class _Progress:
    """A bar on standard error: tqdm's where installed, else a line redrawn."""

    def __init__(self, total):
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        try:
            from tqdm import tqdm
        except ImportError:
            self.bar = None
            self._draw()
        else:
            self.bar = tqdm(total=total, unit="file", file=sys.stderr, desc="sondrell")

    def advance(self, count):
        self.done += count
        if self.bar is not None:
            self.bar.update(count)
        else:
            self._draw()

    def _draw(self):
        elapsed = time.monotonic() - self.start
        sys.stderr.write(f"\rsondrell: {self.done} of {self.total} files, {elapsed:.0f} s")
        sys.stderr.flush()

    def close(self, report):
        if self.bar is not None:
            self.bar.close()
        else:
            sys.stderr.write("\n")
        sys.stderr.write(f"sondrell: {report.summary()} in {time.monotonic() - self.start:.1f} s\n")
        sys.stderr.flush()


def process_batch(pairs, settings, overwrite=False):
    """Several files in one task: [(src, status, message), ...]."""
    return [process_one(src, dst, settings, overwrite) for src, dst in pairs]


def _run(client, jobs, settings, overwrite, files_per_task, meter=None):
    sources = [src for src, _ in jobs]
    batches = [jobs[i:i + files_per_task] for i in range(0, len(jobs), files_per_task)]
    results = {}

    def collect(batch, future):
        try:
            results.update((result[0], result) for result in future.result())
        except Exception as error:  # the task itself failed (its worker died, say)
            results.update((src, (src, FAILED, f"{type(error).__name__}: {error}")) for src, _ in batch)
        if meter is not None:
            meter.advance(len(batch))

    if _is_dask(client):
        # One call for all tasks: a submit() per task costs a round trip to
        # the scheduler each. as_completed collects them as they finish.
        from distributed import as_completed

        futures = client.map(process_batch, batches, settings=settings, overwrite=overwrite, pure=False)
        batch_of = {future.key: batch for future, batch in zip(futures, batches)}
        for future in as_completed(futures):
            collect(batch_of[future.key], future)
    else:
        futures = [client.submit(process_batch, batch, settings, overwrite) for batch in batches]
        for batch, future in zip(batches, futures):
            collect(batch, future)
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
