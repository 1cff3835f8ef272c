#!/usr/bin/env python3
"""The README's speed table from sondrell_bench JSON outputs.

    bench/speed_table.py BEFORE.json [BEFORE.json...] -- AFTER.json [AFTER.json...]

Each figure is the median over the runs given; steady-call figures are per
channel, from one-channel streams unless the column says otherwise.
"""
import json
import re
import statistics
import sys


def load(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            runs.append(json.load(f))
    return runs


def values(runs, name, field):
    found = []
    for run in runs:
        for b in run["benchmarks"]:
            if b.get("run_type", "iteration") == "iteration" and b["name"] == name and field in b:
                found.append(b[field])
    return found


def median(runs, name, field):
    found = values(runs, name, field)
    return statistics.median(found) if found else None


def context(runs, key):
    return [run["context"].get(key) for run in runs]


def fmt(value, pattern):
    return "–" if value is None else pattern % value


def main(argv):
    split = argv.index("--")
    before, after = load(argv[1:split]), load(argv[split + 1:])
    factors = {-100: "0.5", -50: "0.75", 0: "1.0", 50: "1.5", 100: "2.0"}
    print("| pitch | timbre | Msamples/s before | after | × FFT floor before | after | "
          "µs per audio s at 1 / 2 / 4 / 8 ch (after) | subnormal Msamples/s (after) | first call before | after |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for pitch in (-100, -50, 0, 50, 100):
        for timbre in (0, 1):
            steady = "BM_ProcessStream/pitch:%d/timbreOn:%d/channels:%%d" % (pitch, timbre)
            one = steady % 1
            rate = lambda runs: median(runs, one, "samplesPerSecondPerChannel")
            floor = lambda runs: median(runs, one, "xFftFloor")
            channels = " / ".join(fmt(median(after, steady % c, "usPerAudioSecondPerChannel"), "%.0f")
                                  for c in (1, 2, 4, 8))
            subnormal = median(after, "BM_ProcessStreamSubnormal/pitch:%d/timbreOn:%d/channels:1" % (pitch, timbre),
                               "samplesPerSecondPerChannel")
            first = "BM_FirstCall/pitch:%d/timbreOn:%d" % (pitch, timbre)
            print("| %d (%s) | %s | %s | %s | %s | %s | %s | %s | %s µs | %s µs |" % (
                pitch, factors[pitch], "30" if timbre else "off",
                fmt(rate(before) and rate(before) / 1e6, "%.1f"), fmt(rate(after) and rate(after) / 1e6, "%.1f"),
                fmt(floor(before), "%.1f"), fmt(floor(after), "%.1f"), channels,
                fmt(subnormal and subnormal / 1e6, "%.1f"),
                fmt(median(before, first, "real_time"), "%.0f"), fmt(median(after, first, "real_time"), "%.0f")))
    print()
    for label, runs in (("before", before), ("after", after)):
        opens = [float(v) for v in context(runs, "first_open_stream_ms") if v]
        lowering = [float(v) for v in context(runs, "first_lowering_open_stream_ms") if v]
        later = [median(runs, "BM_OpenStream/pitch:%d/timbreOn:1" % p, "real_time") for p in (-100, 100)]
        print("%s: path %s; first OpenStream of the process %s ms, the first lowering one after it %s ms "
              "(one channel, timbre 30; median of %d runs); a later one %s µs (pitch −100 / 100, timbre 30)" % (
                  label, ", ".join(sorted(set(str(v) for v in context(runs, "isa_path")))),
                  fmt(statistics.median(opens) if opens else None, "%.1f"),
                  fmt(statistics.median(lowering) if lowering else None, "%.1f"), len(opens),
                  " / ".join(fmt(v, "%.0f") for v in later)))


if __name__ == "__main__":
    main(sys.argv)
