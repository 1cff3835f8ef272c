#!/usr/bin/env python3
"""Files per second of sondrell.corpus on a corpus of short clips: serially,
on threads and on a local Dask cluster; and arrays per second of
sondrell.process on one thread and on several.

    PYTHONPATH=build/native/python /usr/bin/python3 bench/python_corpus.py [--clips 200] [--workers 4]

The clips are one-second pieces of examples/voice.wav (16-bit WAV, 44100 Hz,
mono), written to a temporary folder. Each figure is the best of --repeat
runs; the cluster's start is timed apart from its runs.
"""

import argparse
import os
import pathlib
import platform
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import soundfile

import sondrell
from sondrell import corpus

ROOT = pathlib.Path(__file__).resolve().parents[1]
SETTINGS = {"semitones": -3}


def make_clips(folder, count):
    samples, rate = soundfile.read(ROOT / "examples" / "voice.wav", dtype="float32")
    step = (len(samples) - rate) // max(count - 1, 1)
    for index in range(count):
        start = (index * step) % (len(samples) - rate)
        soundfile.write(folder / f"clip{index:04d}.wav", samples[start:start + rate], rate, subtype="PCM_16")
    return samples, rate


def best_rate(run, units, repeat):
    best = min(timed(run) for _ in range(repeat))
    return units / best, best


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clips", type=int, default=200)
    parser.add_argument("--workers", type=int, default=4, help="threads and Dask workers (default 4)")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()

    print(f"machine: {platform.processor() or platform.machine()}, {os.cpu_count()} logical CPUs, "
          f"Python {platform.python_version()}")
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        clips = scratch / "clips"
        clips.mkdir()
        samples, rate = make_clips(clips, args.clips)
        out = scratch / "out"

        def run(client):
            def once():
                report = corpus.process(clips, out, SETTINGS, client=client, overwrite=True)
                assert len(report.processed) == args.clips, report
            return once

        print(f"corpus: {args.clips} clips of 1 s, settings {SETTINGS}")
        rate_serial, _ = best_rate(run(corpus.SerialClient()), args.clips, args.repeat)
        print(f"  serial:                      {rate_serial:8.1f} files/s")
        with ThreadPoolExecutor(args.workers) as pool:
            rate_threads, _ = best_rate(run(pool), args.clips, args.repeat)
        print(f"  {args.workers} threads:                   {rate_threads:8.1f} files/s")

        from distributed import Client, LocalCluster

        start = time.perf_counter()
        # The scheduler and the workers listen on loopback only.
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address=None) as cluster, Client(cluster) as client:
            client.wait_for_workers(args.workers)
            started = time.perf_counter() - start
            run(client)()  # the workers import sondrell on their first task
            rate_dask, _ = best_rate(run(client), args.clips, args.repeat)
        print(f"  Dask, {args.workers} worker processes:     {rate_dask:8.1f} files/s (cluster start {started:.1f} s)")

        arrays = [samples[i * 20000:i * 20000 + rate] for i in range(16)]
        seconds = len(arrays) * 1.0

        def serial_arrays():
            for array in arrays:
                sondrell.process(array, rate, **SETTINGS)

        def threaded_arrays(pool):
            return lambda: list(pool.map(lambda array: sondrell.process(array, rate, **SETTINGS), arrays))

        one, _ = best_rate(serial_arrays, seconds, args.repeat)
        print(f"process(): 16 arrays of 1 s\n  1 thread:                    {one:8.1f} s of audio per s")
        with ThreadPoolExecutor(8) as pool:
            eight, _ = best_rate(threaded_arrays(pool), seconds, args.repeat)
        print(f"  8 threads:                   {eight:8.1f} s of audio per s ({eight / one:.2f}x)")


if __name__ == "__main__":
    main()
