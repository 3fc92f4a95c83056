#!/usr/bin/env python3
"""Tables of ratios from a JSON run of filter_bench (Markdown on stdout).

    filter_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
                 --benchmark_format=json --benchmark_out=x64.json ...
    perf_report.py x64.json [i686.json]

Every figure is the median over the repetitions (the single run when there are none).
With a second file, the shared benchmarks are also compared: time in the second run
divided by time in the first.
"""
import json
import re
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    """run_name -> entry (median aggregate preferred, else the first plain run)."""
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") != "median":
                continue
        elif name in runs:
            continue
        b["ns"] = b["real_time"] * UNIT_NS[b.get("time_unit", "ns")]
        runs[name] = b
    return data.get("context", {}), runs


def args(name):
    return {k: int(v) for k, v in re.findall(r"(\w+):(\d+)", name)}


def fmt(x, digits=2):
    return "-" if x is None else f"{x:.{digits}f}"


def ns_of(runs, name):
    r = runs.get(name)
    return None if r is None else r["ns"]


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def fft_table(runs):
    rows = []
    for order in range(6, 18):
        ours = ns_of(runs, f"BM_Ours/order:{order}")
        sse2 = ns_of(runs, f"BM_OursSse2/order:{order}")
        fftw = ns_of(runs, f"BM_Fftw/order:{order}")
        if ours is None:
            continue
        rows.append(f"| {1 << order} | {fmt(ours, 0)} | {fmt(sse2, 0)} | {fmt(fftw, 0)} "
                    f"| {fmt(ratio(ours, fftw))} | {fmt(ratio(sse2, fftw))} |")
    if rows:
        print("### FFT round trip (forward + inverse), ns; ratio to FFTW\n")
        print("| N | ours (best kernels) | ours SSE2 | FFTW | ours/FFTW | SSE2/FFTW |")
        print("|---:|---:|---:|---:|---:|---:|")
        print("\n".join(rows) + "\n")


def compare_table(runs):
    eff = ns_of(runs, "BM_CmpFreqEffect")
    fftw = ns_of(runs, "BM_CmpFreqFftw")
    if eff is not None:
        print("### ProcessBlock against references (L = 1024, Play Buffer doubles)\n")
        print("| Run | ns per block | ns per sample | ratio | %peak |")
        print("|---|---:|---:|---:|---:|")
        print(f"| frequency domain, B = 512, N = 2048 (ours) | {fmt(eff, 0)} | {fmt(eff / 512)} | 1.00 | |")
        if fftw is not None:
            print(f"| FFTW overlap-save, same work | {fmt(fftw, 0)} | {fmt(fftw / 512)} "
                  f"| ours/FFTW = {fmt(ratio(eff, fftw))} | |")
        for part, label in ((0, "of which FftForward + FftInverse"), (1, "of which SpectrumMultiply"),
                            (2, "of which history move, input and output copies")):
            p = ns_of(runs, f"BM_CmpFreqParts/part:{part}")
            if p is not None:
                print(f"| {label} | {fmt(p, 0)} | {fmt(p / 512)} | share = {fmt(p / eff)} | |")
        for b in (511, 512):
            t = runs.get(f"BM_CmpTimeEffect/B:{b}")
            s = runs.get(f"BM_CmpTimeScalar/B:{b}")
            if t is None:
                continue
            print(f"| time domain, B = {b} (ours) | {fmt(t['ns'], 0)} | {fmt(t['ns'] / b)} | 1.00 "
                  f"| {fmt(t.get('%peak'), 1)} |")
            if s is not None:
                print(f"| plain scalar direct form, B = {b} | {fmt(s['ns'], 0)} | {fmt(s['ns'] / b)} "
                      f"| scalar/ours = {fmt(ratio(s['ns'], t['ns']), 1)} | {fmt(s.get('%peak'), 1)} |")
        peak = runs.get("BM_FmaPeak")
        if peak is not None and "MAC/s" in peak:
            print(f"\nFMA peak in this run: {peak['MAC/s'] / 1e9:.2f} G multiply-adds/s.")
        print()


def fir_tables(runs):
    rows = []
    for taps in (16, 32, 64, 256, 1024, 4096):
        cells = []
        for level in (0, 1):
            r = runs.get(f"BM_FirDirect/L:{taps}/block:256/level:{level}")
            cells.append(fmt(None if r is None else r.get("%peak"), 1))
        if any(c != "-" for c in cells):
            rows.append(f"| {taps} | {cells[0]} | {cells[1]} |")
    if rows:
        print("### Direct-form FIR, 256-sample blocks: multiply-add rate as % of the FMA peak\n")
        print("| L | SSE2 kernels | AVX2+FMA kernels |")
        print("|---:|---:|---:|")
        print("\n".join(rows) + "\n")
    rows = []
    for taps in (32, 64, 128, 256, 512, 1024, 2048, 4096, 16384):
        cells = []
        for block in (512, 4096):
            ols = ns_of(runs, f"BM_FirMethod/L:{taps}/block:{block}/direct:0")
            direct = ns_of(runs, f"BM_FirMethod/L:{taps}/block:{block}/direct:1")
            cells.append(fmt(ratio(direct, ols)))
        if any(c != "-" for c in cells):
            rows.append(f"| {taps} | {cells[0]} | {cells[1]} |")
    if rows:
        print("### FirFilter: overlap-save speed-up over the direct form (direct time / overlap-save time)\n")
        print("| L | 512 samples per call | 4096 samples per call |")
        print("|---:|---:|---:|")
        print("\n".join(rows) + "\n")


def cost_tables(runs):
    cost = {}
    for name, r in runs.items():
        if name.startswith("BM_CostPerSample/"):
            a = args(name)
            cost[(a["domain"], a["L"], a["B"])] = r["ns"] / a["B"]
    if not cost:
        return
    taps = sorted({k[1] for k in cost})
    blocks = sorted({k[2] for k in cost})
    head = "| L \\ B | " + " | ".join(str(b) for b in blocks) + " |"
    rule = "|---:|" + "---:|" * len(blocks)
    for domain, title in ((0, "time domain"), (1, "frequency domain")):
        print(f"### ProcessBlock, {title}: ns per output sample\n")
        print(head)
        print(rule)
        for t in taps:
            print(f"| {t} | " + " | ".join(fmt(cost.get((domain, t, b))) for b in blocks) + " |")
        print()
    print("### Frequency-domain cost / time-domain cost (below 1: the frequency domain wins)\n")
    print(head)
    print(rule)
    for t in taps:
        cells = []
        for b in blocks:
            q = ratio(cost.get((1, t, b)), cost.get((0, t, b)))
            cells.append("-" if q is None else (f"**{q:.2f}**" if q < 1 else f"{q:.2f}"))
        print(f"| {t} | " + " | ".join(cells) + " |")
    print()


def sort_key(name):
    return [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", name)]


def cross_table(first, second):
    names = sorted((n for n in second if n in first), key=sort_key)
    if not names:
        return
    print("### Second run / first run (time ratio; above 1: the second is slower)\n")
    print("| Benchmark | first ns | second ns | second/first |")
    print("|---|---:|---:|---:|")
    families = {}
    for n in names:
        a, b = first[n]["ns"], second[n]["ns"]
        families.setdefault(n.split("/")[0], []).append(b / a)
        print(f"| {n} | {fmt(a, 0)} | {fmt(b, 0)} | {fmt(ratio(b, a))} |")
    print("\n| Family | runs | geometric mean of second/first |")
    print("|---|---:|---:|")
    for family, qs in families.items():
        g = 1.0
        for q in qs:
            g *= q
        print(f"| {family} | {len(qs)} | {g ** (1.0 / len(qs)):.2f} |")
    print()


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    context, runs = load(argv[1])
    print(f"Run of {context.get('date', '?')} on {context.get('host_name', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs, load average {context.get('load_avg', '?')}\n")
    fft_table(runs)
    compare_table(runs)
    fir_tables(runs)
    cost_tables(runs)
    if len(argv) > 2:
        _, other = load(argv[2])
        cross_table(runs, other)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
