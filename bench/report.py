#!/usr/bin/env python3
"""Turns one run of the benchmark (Google Benchmark JSON, medians) and a
callgrind count into bench/results/results.md and the chart's data file."""
import argparse
import json
import re

SIZES = [4, 8, 12]
PATTERNS = ["random", "sorted", "reverse", "equal"]
METHODS = ["copy", "kernel", "batch", "std::sort", "insertion", "network", "vqsort"]
LABELS = {
    "copy": "copy (reference)",
    "kernel": "sortN, one call per table",
    "batch": "sortNn, one call for all",
    "std::sort": "std::sort, descending lambda",
    "insertion": "insertion sort",
    "network": "scalar network (5/19/39)",
    "vqsort": "Highway vqsort",
}
# Function names in callgrind's output, per method; {n} is the size.
SYMBOLS = {
    "kernel": "sort{n}",
    "batch": "sort{n}n",
    "std::sort": "void methods::stdsort<{n}>(datarec*)",
    "insertion": "void methods::insertion<{n}>(datarec*)",
    "network": "void methods::network<{n}>(datarec*)",
    "vqsort": "void methods::vqsort<{n}>(datarec*)",
}
# The project's performance goals: (what, size, numerator method,
# denominator method, at least).
GOALS = [
    ("sort4 vs std::sort", 4, "std::sort", "kernel", 4.0),
    ("sort8 vs std::sort", 8, "std::sort", "kernel", 6.0),
    ("sort12 vs std::sort", 12, "std::sort", "kernel", 3.5),
    ("sort4 vs scalar network", 4, "network", "kernel", 3.0),
    ("sort8 vs scalar network", 8, "network", "kernel", 2.5),
    ("sort12 vs scalar network", 12, "network", "kernel", 1.7),
    ("sort4n vs loop of sort4", 4, "kernel", "batch", 1.0),
    ("sort8n vs loop of sort8", 8, "kernel", "batch", 1.0),
    ("sort12n vs loop of sort12", 12, "kernel", "batch", 1.3),
]


def load(path):
    with open(path) as f:
        run = json.load(f)
    ns, cv, reps = {}, {}, 0
    for b in run["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        reps = b["repetitions"]
        method, n, pattern, mode = b["run_name"].split("/")
        key = (method, int(n), pattern, mode)
        if b["aggregate_name"] == "median":
            assert b["time_unit"] == "ns"
            ns[key] = b["real_time"] / b["tables"]
        elif b["aggregate_name"] == "cv":
            cv[key] = b["real_time"]
    return run["context"], ns, cv, reps


def instructions(path, tables):
    per = {}
    pat = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+[^:]*:(.*?)\s+\[")
    with open(path) as f:
        for line in f:
            m = pat.match(line)
            if m:
                per[m.group(2)] = int(m.group(1).replace(",", "")) / tables
    return per


def cell(ns, key, ref):
    if key not in ns:
        return "—"
    if ref is None or key[0] == "copy":
        return f"{ns[key]:.1f}"
    return f"{ns[key]:.1f} ({ref / ns[key]:.2f}×)"


def cpu():
    info = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            k, _, v = line.partition(":")
            info.setdefault(k.strip(), v.strip())
    name = info.get("model name", "unknown")
    extra = f"family {info.get('cpu family', '?')}, model {info.get('model', '?')}"
    if "hypervisor" in info.get("flags", "").split():
        extra += ", virtual machine"
    return f"{name} ({extra})"


def main():
    ap = argparse.ArgumentParser()
    for a in ["json", "callgrind", "compiler", "flags", "libs", "pinned", "md", "dat"]:
        ap.add_argument("--" + a, required=True)
    ap.add_argument("--tables", type=int, required=True)
    args = ap.parse_args()

    ctx, ns, cv, reps = load(args.json)
    ir = instructions(args.callgrind, args.tables)
    methods = [m for m in METHODS if any(k[0] == m for k in ns)]
    out = []
    w = out.append

    w("# Benchmark results\n")
    w(f"- CPU: {cpu()}, {ctx['num_cpus']} logical CPUs, run pinned with `{args.pinned}`")
    w(f"- Compiler: {args.compiler}; flags `{args.flags}` (CMake Release), "
      "SSE2 only, no `-march`")
    w(f"- Libraries: {args.libs or 'unknown'}")
    w(f"- Run on {ctx['date'][:10]}: each figure is the median of {reps} "
      "randomly interleaved repetitions, in ns per table (lower is better); "
      "in brackets, how many times faster than `std::sort` in the same column")
    cvs = sorted(cv.values())
    if cvs:
        w(f"- Spread of the repetitions (coefficient of variation): median "
          f"{100 * cvs[len(cvs) // 2]:.1f} %, largest {100 * cvs[-1]:.1f} %")
    w("- Throughput: a pass copies 256 tables from a pool of 16384 (the copy row) "
      "and sorts them one after another; latency: each table's address depends "
      "on the previous sorted table, so each sort waits for the one before")
    w("")

    def bysize(mode, pattern, title):
        w(f"## {title}\n")
        w("| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |")
        w("|---|" + "---:|" * len(SIZES))
        for m in methods:
            cells = [cell(ns, (m, n, pattern, mode), ns.get(("std::sort", n, pattern, mode)))
                     for n in SIZES]
            w(f"| {LABELS[m]} | " + " | ".join(cells) + " |")
        w("")

    bysize("throughput", "random", "Throughput, random keys (ns per table)")

    w("## Performance goals (throughput, random keys)\n")
    w("| ratio | goal | measured | met |")
    w("|---|---:|---:|---|")
    for what, n, num, den, least in GOALS:
        a, b = ns.get((num, n, "random", "throughput")), ns.get((den, n, "random", "throughput"))
        if a is None or b is None:
            continue
        r = a / b
        w(f"| {what} | ≥ {least:g}× | {r:.2f}× | {'yes' if r >= least else 'no'} |")
    w("")

    for mode in ["throughput", "latency"]:
        if mode == "latency":
            bysize("latency", "random", "Latency, random keys (ns per table)")
        for n in SIZES:
            w(f"## {mode.capitalize()}, n = {n}, every pattern (ns per table)\n")
            w("| method | " + " | ".join(PATTERNS) + " |")
            w("|---|" + "---:|" * len(PATTERNS))
            for m in methods:
                cells = [cell(ns, (m, n, p, mode), ns.get(("std::sort", n, p, mode)))
                         for p in PATTERNS]
                if all(c == "—" for c in cells):
                    continue
                w(f"| {LABELS[m]} | " + " | ".join(cells) + " |")
            w("")

    w("## Instructions per table (callgrind, random keys)\n")
    w(f"Inclusive instructions of each function over {args.tables} tables, "
      "divided by the number of tables; the kernels are branch-free, so their "
      "counts are exact and repeat from run to run.\n")
    w("| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |")
    w("|---|" + "---:|" * len(SIZES))
    for m in methods:
        if m not in SYMBOLS:
            continue
        cells = []
        for n in SIZES:
            v = ir.get(SYMBOLS[m].format(n=n))
            cells.append("—" if v is None else f"{v:.1f}")
        w(f"| {LABELS[m]} | " + " | ".join(cells) + " |")
    w("")

    with open(args.md, "w") as f:
        f.write("\n".join(out))

    with open(args.dat, "w") as f:
        f.write("size " + " ".join(f'"{LABELS[m]}"' for m in methods) + "\n")
        for n in SIZES:
            vals = [ns.get((m, n, "random", "throughput"), float("nan")) for m in methods]
            f.write(f"{n} " + " ".join(f"{v:.3f}" for v in vals) + "\n")


if __name__ == "__main__":
    main()
