#!/usr/bin/env python3
"""Markdown tables of a JSON run of zita_compare (BM_LongFir/convolver/L/B).

Usage: bench/zita_report.py run.json

With repetitions the median is used. Prints, per (L, B), the CPU time of the whole process per
output sample of the effect's time domain, of zita-convolver and of the effect without its
partitioned part (the direct form below 512 samples per call), with the ratios.
"""
import json
import re
import sys

NAME = re.compile(r"BM_LongFir/convolver:(\d+)/L:(\d+)/B:(\d+)")


def load(path):
    with open(path) as f:
        run = json.load(f)
    medians, singles = {}, {}
    for b in run["benchmarks"]:
        m = NAME.match(b["name"])
        if not m or "ns_per_sample" not in b or b.get("error_occurred"):
            continue
        key = tuple(int(g) for g in m.groups())
        if b.get("aggregate_name") == "median":
            medians[key] = b["ns_per_sample"]
        elif b.get("run_type", "iteration") == "iteration":
            singles.setdefault(key, b["ns_per_sample"])
    return {**singles, **medians}, run.get("context", {})


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    cost, context = load(sys.argv[1])
    lengths = sorted({k[1] for k in cost})
    blocks = sorted({k[2] for k in cost})
    print(f"Run of {context.get('date', '?')} on {context.get('host_name', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs; ns per output sample (process CPU time).\n")
    print("| L | B | effect | zita-convolver | effect / zita | direct form | effect / direct |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for taps in lengths:
        for block in blocks:
            ours = cost.get((1, taps, block))
            zita = cost.get((0, taps, block))
            direct = cost.get((2, taps, block))
            if ours is None:
                continue

            def cell(v):
                return f"{v:.1f}" if v is not None else "–"

            def ratio(a, b):
                return f"{a / b:.2f}" if a is not None and b else "–"

            print(f"| {taps} | {block} | {cell(ours)} | {cell(zita)} | {ratio(ours, zita)} | "
                  f"{cell(direct)} | {ratio(ours, direct)} |")


if __name__ == "__main__":
    main()
