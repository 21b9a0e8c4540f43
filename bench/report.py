#!/usr/bin/env python3
"""Turns one run of the benchmark (Google Benchmark JSON, medians), a
callgrind count and the stack references of the library's functions
(bench/spills.py) into bench/results/results.md and the charts' data files."""
import argparse
import json
import re

SIZES = [4, 8, 12]
PATTERNS = ["random", "sorted", "reverse", "equal"]
COLUMNS = ["scalar", "neon", "sse2", "avx2"]  # the column paths, narrowest first
LANES = {"scalar": 1, "neon": 4, "sse2": 4, "avx2": 8}
PATHS = ["copy", "kernel", "prev", "pairs"] + COLUMNS + ["batch"]
RIVALS = ["std::sort", "insertion", "network", "vqsort"]
SWEPT = ["copy", "kernel", "pairs"] + COLUMNS + ["batch"]
LABELS = {
    "copy": "copy of the same bytes (reference)",
    "kernel": "loop of sortN, one call per table",
    "prev": "loop of sortN of {prev} (previous version)",
    "pairs": "pairs: two tables at a time (sk::pairs)",
    "scalar": "portable path, one table at a time",
    "neon": "NEON columns, 4 tables a vector",
    "sse2": "SSE2 columns, 4 tables a vector (pairs for n = 4)",
    "avx2": "AVX2 columns, 8 tables a vector",
    "batch": "sortNn, the default path ({target})",
    "std::sort": "std::sort, descending lambda",
    "insertion": "insertion sort",
    "network": "scalar network (5/19/39)",
    "vqsort": "Highway vqsort",
}
SHORT = {
    "copy": "copy",
    "kernel": "sortN loop",
    "prev": "prev sortN loop",
    "pairs": "pairs",
    "scalar": "portable",
    "neon": "NEON",
    "sse2": "SSE2",
    "avx2": "AVX2",
    "batch": "sortNn",
}
# Functions in callgrind's output, per method; {n} is the size.  The batch
# functions sort every table in one call; the rest are called per table.
SYMBOLS = {
    "kernel": "void counted::loop<{n}>(datarec*, unsigned long)",
    "sortN": "sort{n}",
    "prev": "prev_sort{n}",
    "pairs": "void methods::pairs<{n}>(datarec*, unsigned long)",
    "batch": "sort{n}n",
    "std::sort": "void methods::stdsort<{n}>(datarec*)",
    "insertion": "void methods::insertion<{n}>(datarec*)",
    "network": "void methods::network<{n}>(datarec*)",
    "vqsort": "void methods::vqsort<{n}>(datarec*)",
}
IRLABELS = {
    "kernel": "loop of sortN (the loop's own instructions included)",
    "sortN": "sortN, one call",
    "prev": "sortN of {prev}, one call",
}
# The project's performance goals against the loop of sortN, in one run:
# (method, size, at least).
SPEEDUPS = [("batch", 12, 4.0), ("batch", 8, 3.3), ("batch", 4, 2.3),
            ("sse2", 12, 1.6), ("sse2", 8, 1.5), ("sse2", 4, 1.3)]
OUTOFCACHE = (1 << 20, 1.3)  # tables of 12, within this many times the copy
# The single kernels' and the pairs' goals of before the column paths: (what,
# size, numerator method, denominator method, at least).
EARLIER = [
    ("sort4 vs std::sort", 4, "std::sort", "kernel", 4.0),
    ("sort8 vs std::sort", 8, "std::sort", "kernel", 6.0),
    ("sort12 vs std::sort", 12, "std::sort", "kernel", 3.5),
    ("sort4 vs scalar network", 4, "network", "kernel", 3.0),
    ("sort8 vs scalar network", 8, "network", "kernel", 2.5),
    ("sort12 vs scalar network", 12, "network", "kernel", 1.7),
    ("pairs of 4 vs loop of sort4", 4, "kernel", "pairs", 1.0),
    ("pairs of 8 vs loop of sort8", 8, "kernel", "pairs", 1.0),
    ("pairs of 12 vs loop of sort12", 12, "kernel", "pairs", 1.3),
]
PROBES = ["add-chain", "vblendvps-ymm", "vcmpps-ymm", "vpcmpgtd-ymm", "vshufps-ymm",
          "vandps-ymm", "xorps-xmm", "vblendvps+vcmpps", "vblendvps+vshufps", "vcmpps+vshufps",
          "vblendvps+vandps"]


def load(path):
    with open(path) as f:
        run = json.load(f)
    ns, low, cv, meta, probes, reps = {}, {}, {}, {}, {}, 0
    for b in run["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        reps = b["repetitions"]
        name = b["run_name"].removesuffix("/manual_time")
        if name.startswith("probe/"):
            if b["aggregate_name"] == "median":
                probes[name[len("probe/"):]] = b["real_time"] / b["insns"]
            continue
        method, n, pattern, mode = name.split("/")
        key = (method, int(n), pattern, mode)
        if b["aggregate_name"] == "median":
            assert b["time_unit"] == "ns"
            ns[key] = b["real_time"] / b["tables"]
            meta[key] = b
        elif b["aggregate_name"] == "min":
            low[key] = b["real_time"] / b["tables"]
        elif b["aggregate_name"] == "cv":
            cv[key] = b["real_time"]
    return run["context"], ns, low, cv, meta, probes, reps


def instructions(path, tables):
    per = {}
    pat = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+[^:]*:(.*?)\s+\[")
    with open(path) as f:
        for line in f:
            m = pat.match(line)
            if m:
                per[m.group(2)] = int(m.group(1).replace(",", "")) / tables
    return per


def spills(path):
    rows = []
    with open(path) as f:
        for line in f:
            obj, func, *counts = line.rstrip("\n").split("\t")
            rows.append((obj, func, *map(int, counts)))
    return rows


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


def size(b):
    for unit, shift in [("MiB", 20), ("KiB", 10)]:
        if b >= 1 << shift:
            return f"{b / (1 << shift):g} {unit}"
    return f"{b:g} B"


def main():
    ap = argparse.ArgumentParser()
    for a in ["json", "callgrind", "spills", "compiler", "flags", "libs", "pinned", "md",
              "dat", "counts"]:
        ap.add_argument("--" + a, required=True)
    ap.add_argument("--prev", default="")
    ap.add_argument("--prevsame", default="")
    ap.add_argument("--paths", default="", help="callcount's output: path INDEX NAME lines")
    ap.add_argument("--tables", type=int, required=True)
    args = ap.parse_args()

    ctx, ns, low, cv, meta, probes, reps = load(args.json)
    ir = instructions(args.callgrind, args.tables)
    if args.paths:
        with open(args.paths) as f:
            for line in f:
                word, index, name = line.split()
                if word == "path":
                    SYMBOLS[name] = ("void counted::path<" + index +
                                     "ul, {n}>(datarec*, unsigned long)")
    target = ctx.get("sortkernels_target", "?")
    labels = {m: l.format(prev=args.prev, target=target) for m, l in LABELS.items()}

    def present(ms):
        return [m for m in ms if any(k[0] == m for k in ns)]

    def tput(m, n, p="random", at=ns):
        return at.get((m, n, p, "throughput"))

    paths, rivals, swept = present(PATHS), present(RIVALS), present(SWEPT)
    out = []
    w = out.append

    def ratio(a, b):
        return None if a is None or b is None else a / b

    def cell(v, r=None):
        if v is None:
            return "—"
        return f"{v:.1f}" if r is None else f"{v:.1f} ({r:.2f}×)"

    w("# Benchmark results\n")
    w(f"- CPU: {cpu()}, {ctx['num_cpus']} logical CPUs, run pinned with `{args.pinned}`; "
      f"caches L1d {size(ctx['caches'][0]['size'])}, L2 {size(ctx['caches'][2]['size'])}, "
      f"L3 {size(int(ctx.get('last_level_cache', 0)))}")
    w(f"- Compiler: {args.compiler}; flags `{args.flags}` (CMake Release); the library's "
      "SSE2 code has no `-march`, its AVX2 path (`kernels/col/avx2.cpp`) alone is built "
      "with `-mavx2`")
    w(f"- Libraries: {args.libs or 'unknown'}")
    w(f"- Path of the batch entry points in this run: `{target}` (`sortkernels_target()`)")
    w(f"- Run on {ctx['date'][:10]}: each figure is the median of {reps} randomly "
      "interleaved repetitions, in ns per table (lower is better)")
    cvs = sorted(cv.values())
    if cvs:
        w(f"- Spread of the repetitions (coefficient of variation): median "
          f"{100 * cvs[len(cvs) // 2]:.1f} %, largest {100 * cvs[-1]:.1f} %")
    w("- Only the sort is timed: a steady clock around it alone (Google Benchmark's manual "
      "time); before each timed region the work area is refreshed, outside the clock, from "
      "the next slice of a pool of inputs (65536 tables of each size and pattern), so that "
      "no branch predictor learns them. The copy row refreshes a source area of the "
      "same size instead and times a `memcpy` of the same bytes from it into the work "
      "area, both as close to the processor as a sort's work area.")
    w("- Throughput: one timed region is one call (or loop) over 4096 tables, resident in "
      "cache (128, 256 and 384 KiB for n = 4, 8, 12: in L2); latency: each table's address "
      "depends on the previous sorted table, so each sort waits for the one before.")
    w("- Every method's output is checked after timing, at its first run over every slice "
      "of the pool: our networks' output must be what the single kernel gives, bit for bit; "
      "the others' keys descending and the same records.")
    if "prev" in paths:
        w(f"- `prev`: the single kernels of commit {args.prev}, the last version before the "
          "column paths, built in this run from that commit's sources with the same compiler "
          "and flags, entry points renamed, linked into the same binary.")
    w("")

    # The paths side by side.
    for at, what in [(ns, "median"), (low, "fastest repetition")][:2 if low else 1]:
        w(f"## Paths, throughput on random keys, {what} (ns per table; in brackets, how "
          "many times faster than the loop of sortN)\n")
        w("| path | " + " | ".join(f"n = {n}" for n in SIZES) + " |")
        w("|---|" + "---:|" * len(SIZES))
        for m in paths:
            cells = []
            for n in SIZES:
                v = tput(m, n, at=at)
                cells.append(cell(v) if m == "copy" else
                             cell(v, ratio(tput("kernel", n, at=at), v)))
            w(f"| {labels[m]} | " + " | ".join(cells) + " |")
        w("")
    if low:
        w("On this shared virtual machine the repetitions of one benchmark often fall into "
          "a fast and a slow group; the fastest repetition shows the fast group. Median over "
          "fastest, random keys: " + "; ".join(
              f"{SHORT[m]} " + ", ".join(
                  f"{tput(m, n) / tput(m, n, at=low):.2f}" for n in SIZES
                  if tput(m, n) and tput(m, n, at=low))
              for m in paths) + " (n = 4, 8, 12).\n")
    w("`sse2`, `avx2` and `pairs` call the library's path functions directly (what "
      "`sortNn` calls after its choice, so `SORTKERNELS_TARGET=sse2` runs the `sse2` row's "
      "code); `sortNn` adds its one indirect call per call.\n")

    # Goals.
    w("## The project's performance goals (this run)\n")
    w("Met or not by the medians; the ratio of the fastest repetitions beside them.\n")
    w("| goal | wanted | measured (medians) | met | fastest repetitions |")
    w("|---|---:|---:|---|---:|")
    for m, n, least in SPEEDUPS:
        r = ratio(tput("kernel", n), tput(m, n))
        if r is None:
            continue
        f = ratio(tput("kernel", n, at=low), tput(m, n, at=low))
        what = (f"sort{n}n (default path, `{target}`) vs loop of sort{n}" if m == "batch"
                else f"SSE2 path vs loop of sort{n}")
        w(f"| {what}, 4096 tables in cache | ≥ {least:g}× | {r:.2f}× | "
          f"{'yes' if r >= least else 'no'} | {'—' if f is None else f'{f:.2f}×'} |")
    count, most = OUTOFCACHE
    mode = f"tables={count}"
    r = ratio(ns.get(("batch", 12, "random", mode)), ns.get(("copy", 12, "random", mode)))
    f = ratio(low.get(("batch", 12, "random", mode)), low.get(("copy", 12, "random", mode)))
    if r is not None:
        w(f"| sort12n on 2^20 tables (96 MiB, from DRAM) vs copy of the same bytes | "
          f"≤ {most:g}× | {r:.2f}× | {'yes' if r <= most else 'no'} | "
          f"{'—' if f is None else f'{f:.2f}×'} |")
    if "prev" in paths:
        for mode in ["throughput", "latency"]:
            for n in SIZES:
                a, b = ns.get(("prev", n, "random", mode)), ns.get(("kernel", n, "random", mode))
                if a is None or b is None:
                    continue
                spread = max(cv.get(("prev", n, "random", mode), 0),
                             cv.get(("kernel", n, "random", mode), 0))
                met = "yes" if a >= b else ("yes, within the spread" if b <= a * (1 + spread)
                                            else "no")
                fa = low.get(("prev", n, "random", mode))
                fb = low.get(("kernel", n, "random", mode))
                w(f"| sort{n} not slower than {args.prev}'s, {mode} | ≤ 1× its time | "
                  f"{b / a:.2f}× ({b:.1f} vs {a:.1f} ns; spread {100 * spread:.0f} %) | "
                  f"{met} | {'—' if fa is None or fb is None else f'{fb / fa:.2f}×'} |")
    w("")
    note = ("The single kernels' row is met when the new median is no higher than the "
            "previous one, or higher by less than the larger coefficient of variation of the "
            "two rows.")
    same = {}
    if args.prevsame:
        with open(args.prevsame) as f:
            same = dict(line.split() for line in f if line.strip())
    if same:
        note += (f" Their machine code against {args.prev}'s (objdump, addresses and names "
                 "aside): " + ", ".join(f"`{k}` {v}" for k, v in same.items()) + ".")
    w(note + "\n")

    w("The project's earlier goals, for the single kernels and two tables at a time (the "
      "batch entry points' path before the column paths), in this run:\n")
    w("| ratio | wanted | measured (medians) | met |")
    w("|---|---:|---:|---|")
    for what, n, num, den, least in EARLIER:
        r = ratio(tput(num, n), tput(den, n))
        if r is not None:
            w(f"| {what} | ≥ {least:g}× | {r:.2f}× | {'yes' if r >= least else 'no'} |")
    w("")

    # Every pattern.
    for n in SIZES:
        w(f"## Throughput, n = {n}, every pattern (ns per table)\n")
        w("| method | " + " | ".join(PATTERNS) + " | slowest / fastest |")
        w("|---|" + "---:|" * (len(PATTERNS) + 1))
        for m in paths + rivals:
            vals = [tput(m, n, p) for p in PATTERNS]
            if all(v is None for v in vals):
                continue
            got = [v for v in vals if v is not None]
            w(f"| {labels[m]} | " + " | ".join(cell(v) for v in vals) +
              f" | {max(got) / min(got):.2f} |")
        w("")

    singles = [m for m in ["kernel", "prev"] + rivals
               if any(k[0] == m and k[3] == "latency" for k in ns)]
    w("## Latency, random keys (ns per table)\n")
    w("| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |")
    w("|---|" + "---:|" * len(SIZES))
    for m in singles:
        cells = [cell(ns.get((m, n, "random", "latency"))) for n in SIZES]
        w(f"| {labels[m].replace('loop of ', '')} | " + " | ".join(cells) + " |")
    w("")
    for n in SIZES:
        w(f"## Latency, n = {n}, every pattern (ns per table)\n")
        w("| method | " + " | ".join(PATTERNS) + " |")
        w("|---|" + "---:|" * len(PATTERNS))
        for m in singles:
            cells = [cell(ns.get((m, n, p, "latency"))) for p in PATTERNS]
            w(f"| {labels[m].replace('loop of ', '')} | " + " | ".join(cells) + " |")
        w("")

    # The count sweep.
    counts = sorted({int(k[3].split("=")[1]) for k in ns if k[3].startswith("tables=")})
    w("## Count sweep: n = 12, random keys, ns per table against tables per call\n")
    w("Each timed region is at least 256 tables: below that, as many calls of `count` "
      "tables each, on work areas side by side (24 KiB, in L1), so that the clock's own "
      "cost stays small. A work area larger than the last-level cache "
      f"({size(int(ctx.get('last_level_cache', 0)))}) is written back and evicted from every "
      "cache with `clflush` on each of its lines after its refresh (for the copy, its source "
      "area too), so that the sort or the copy starts with all of it in DRAM: without that, "
      "the refresh's `memcpy` would leave up to the last 32 MiB of it in L3. The copy "
      "copies between two areas of the work area's size, refreshed like a sort's.\n")
    w("| tables per call | work area | evicted | " + " | ".join(SHORT[m] for m in swept) +
      " | sortNn / copy |")
    w("|---:|---:|---|" + "---:|" * (len(swept) + 1))
    dat = []
    for c in counts:
        mode = f"tables={c}"
        key = ("batch", 12, "random", mode)
        b = meta.get(key)
        vals = [ns.get((m, 12, "random", mode)) for m in swept]
        r = ratio(ns.get(key), ns.get(("copy", 12, "random", mode)))
        w(f"| {c} | {size(b['bytes']) if b else '—'} | "
          f"{'yes' if b and b['evicted'] else 'no'} | " + " | ".join(cell(v) for v in vals) +
          f" | {'—' if r is None else f'{r:.2f}×'} |")
        dat.append((c, vals))
    w("")

    # Instructions.
    w("## Instructions per table (callgrind, random keys)\n")
    w(f"Inclusive instructions of each function over {args.tables} tables (one call per "
      "table for the single-table methods, one call for all for the rest), divided by the "
      "number of tables; the networks are branch-free, so their counts are exact and repeat "
      "from run to run.\n")
    w("| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |")
    w("|---|" + "---:|" * len(SIZES))
    irlabels = {**labels, **{k: v.format(prev=args.prev) for k, v in IRLABELS.items()}}
    for m in ["kernel", "sortN", "prev", "pairs"] + COLUMNS + ["batch"] + rivals:
        if m not in SYMBOLS:
            continue
        vals = [ir.get(SYMBOLS[m].format(n=n)) for n in SIZES]
        if all(v is None for v in vals):
            continue
        w(f"| {irlabels[m]} | " + " | ".join("—" if v is None else f"{v:.1f}" for v in vals) +
          " |")
    w("")

    # Spills and the instruction mix.
    rows = spills(args.spills)
    kinds = ["float compares", "integer compares", "blends", "logic", "shuffles"]
    w("## Stack references and instruction mix in the library's functions (objdump)\n")
    w("Static counts in each function of the built objects: instructions; those with a "
      "memory operand on `%rsp` or `%rbp` (the kernels keep nothing else on the stack, so "
      "these are spills of vector registers and their reloads), split into loads (folded "
      "into another instruction or not) and stores; and the vector instructions by kind "
      "(shuffles: lane moves, unpacks, inserts and extracts of halves). A `col::blocks` "
      "function holds one block's whole network, unrolled, in its loop; where it is "
      "inlined, its `run` holds it (`bench/spills.py`).\n")
    w("| object | function | instructions | stack refs | loads | stores | " +
      " | ".join(kinds) + " |")
    w("|---|---|" + "---:|" * (4 + len(kinds)))
    for obj, func, *counts in rows:
        w(f"| {obj} | `{func}` | " + " | ".join(str(c) for c in counts) + " |")
    w("")

    # Probes and where the time goes.
    clock = probes.get("add-chain")
    if clock:
        w("## Probes of the processor (same run)\n")
        w("Eight instructions a step, in a loop of 1000 steps: a chain of dependent adds "
          "(one cycle each, so its time is the clock period), or independent instructions "
          "on 256-bit registers (`xorps` on 128-bit), each writing its own register; "
          "`a+b` alternates the two. Median time per instruction and in cycles of the "
          "add chain.\n")
        w(f"Clock from the add chain: {1 / clock:.2f} GHz.\n")
        w("| instruction | ns each | cycles each | per cycle |")
        w("|---|---:|---:|---:|")
        for name in PROBES:
            if name in probes:
                t = probes[name]
                w(f"| `{name}` | {t:.3f} | {t / clock:.2f} | {clock / t:.2f} |")
        w("")

        blend = probes.get("vblendvps-ymm")
        mix = {r[0] + " " + r[1]: r for r in rows}

        def function(m, n):
            if m == "kernel":
                return mix.get(f"sort{n}.cpp.o sort{n}"), 1
            if m == "pairs":
                return mix.get(f"sort{n}.cpp.o void sk::pairs<{n}>(datarec*, unsigned long)"), 2
            # The largest function of the path's object for n: its loop over
            # blocks, or the run that holds it inlined.
            lanes = LANES.get(m, 1)
            found = [r for r in rows if r[0] == f"{m}.cpp.o" and r[2] > 20 and
                     (re.search(rf"col::blocks<.*, {n}>\(", r[1]) or f"run<{n}>(" in r[1])]
            return (max(found, key=lambda r: r[2]) if found else None), lanes
        w("## Where the time goes (throughput, random keys, 4096 tables in cache)\n")
        w("Cycles per table: ns per table times the add chain's clock. Instructions per "
          "table: callgrind, exact. The mix per table: the static counts of the function "
          "above that holds the network, divided by the tables it sorts at a time. For the "
          "AVX2 path, the cycles its blends alone take at the rate `vblendvps` was probed "
          "at: a floor for the whole, since nothing else can do their work.\n")
        w("| path | n | ns per table | cycles per table | instructions per table | "
          "per cycle | " + " | ".join(kinds) + " | stack refs | blends alone, cycles |")
        w("|---|---:|---:|---:|---:|---:|" + "---:|" * (len(kinds) + 2))
        for m in ["kernel", "pairs"] + [c for c in COLUMNS if c in paths]:
            for n in SIZES:
                t = tput(m, n)
                r, lanes = function(m, n)
                insns = ir.get(SYMBOLS.get(m, "").format(n=n))
                if t is None or insns is None:
                    continue
                cyc = t / clock
                mixed = ["—"] * (len(kinds) + 1)
                floor = "—"
                if r is not None:
                    per = [c / lanes for c in r[6:]]
                    mixed = [f"{c:.1f}" for c in per] + [f"{r[3] / lanes:.1f}"]
                    if m == "avx2" and blend:
                        floor = f"{per[2] * blend / clock:.1f}"
                w(f"| {SHORT[m]} | {n} | {t:.1f} | {cyc:.1f} | {insns:.1f} | "
                  f"{insns / cyc:.2f} | " + " | ".join(mixed) + f" | {floor} |")
        w("")

    with open(args.md, "w") as f:
        f.write("\n".join(out))

    bars = paths + rivals
    with open(args.dat, "w") as f:
        f.write("size " + " ".join(f'"{labels[m]}"' for m in bars) + "\n")
        for n in SIZES:
            vals = [tput(m, n) or float("nan") for m in bars]
            f.write(f"{n} " + " ".join(f"{v:.3f}" for v in vals) + "\n")
    with open(args.counts, "w") as f:
        f.write("tables " + " ".join(f'"{labels[m]}"' for m in swept) + "\n")
        for c, vals in dat:
            f.write(f"{c} " + " ".join(f"{v or float('nan'):.3f}" for v in vals) + "\n")


if __name__ == "__main__":
    main()
