#!/usr/bin/env python3
"""The clean modes' speed tables from sondrell_clean_bench JSON outputs.

    bench/clean_table.py BEFORE.json [BEFORE.json...] -- AFTER.json [AFTER.json...]

Each figure is the median over the runs given; a ratio to the faithful chain
is the median of the ratios taken within each run.
"""
import json
import statistics
import sys

MODES = ["faithful", "clean", "clean, formants kept", "live", "live, timbre 1.3", "faithful, timbre 1.3"]
QUALITIES = ["faithful", "clean", "clean, formants kept", "live"]


def load(paths):
    runs = []
    for path in paths:
        with open(path) as f:
            runs.append({b["name"]: b for b in json.load(f)["benchmarks"] if b.get("run_type", "iteration") == "iteration"})
    return runs


def rate(run, name):
    b = run.get(name)
    return b["items_per_second"] / 1e6 if b else None


def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt(x, digits=1):
    return "–" if x is None else f"{x:.{digits}f}"


def chains(before, after, bench, pitches, modes):
    print(f"\n{bench}: million samples per second (× faithful of the same run)\n")
    head = ["pitch"] + [f"{MODES[m]} before | after" for m in modes]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * (1 + 2 * len(modes)))
    for p in pitches:
        cells = [f"x{p / 100:.2f}"]
        for m in modes:
            name = f"{bench}/pitch%:{p}/mode:{m}"
            faithful = f"{bench}/pitch%:{p}/mode:0"
            b = med(rate(r, name) for r in before)
            a = med(rate(r, name) for r in after)
            cell = f"{fmt(b)} | {fmt(a)}"
            if m != 0:
                ra = med(rate(r, name) / rate(r, faithful) for r in after if rate(r, name) and rate(r, faithful))
                rb = med(rate(r, name) / rate(r, faithful) for r in before if rate(r, name) and rate(r, faithful))
                cell = f"{fmt(b)} ({fmt(rb, 2)}) | {fmt(a)} ({fmt(ra, 2)})"
            cells.append(cell)
        print("| " + " | ".join(cells) + " |")


def streams(before, after):
    print("\nlater OpenStream 1 / 8 channels, first call per channel 1 / 8 channels: before | after (µs)\n")
    print("| pitch | mode | OpenStream before | after | first call before | after |")
    print("|---|---|---|---|---|---|")
    for pitch in (-100, -50, 50, 100):
        for q in range(4):
            cells = [str(pitch), QUALITIES[q]]
            for bench, field in (("OpenStreamByMode", "real_time"), ("FirstCallByMode", "usPerChannel")):
                for runs in (before, after):
                    vals = []
                    for ch in (1, 8):
                        name = f"{bench}/pitch:{pitch}/quality:{q}/channels:{ch}"
                        v = med(r[name][field] if name in r else None for r in runs)
                        if v is not None and field == "usPerChannel":
                            v *= 1e6  # the counter is seconds per channel
                        vals.append(fmt(v, 0))
                    cells.append(" / ".join(vals))
            print("| " + " | ".join(cells) + " |")


def main(argv):
    split = argv.index("--")
    before, after = load(argv[1:split]), load(argv[split + 1:])
    chains(before, after, "ChainSpeed", (50, 75, 100, 150, 200), range(6))
    chains(before, after, "ChainSpeedSpeech", (50, 75, 150, 200), range(3))
    streams(before, after)


if __name__ == "__main__":
    main(sys.argv)
