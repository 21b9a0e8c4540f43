#!/usr/bin/env python3
"""Turns one run of bench/run into bench/results/results.md and the chart's
data: the benchmark (Google Benchmark JSON), the instruction rates of the
floor (probes/rate), callgrind's instructions per table
(probes/callgrind.py), the object code's counts (probes/spills.py) and
vqsort's system calls (probes/getrandom.py).  Every figure and every
statement of results.md is computed here from those files; nothing in it is
written by hand but the description of the method."""
import argparse
import json
import math
import re
import statistics

PATHS = ["avx512", "avx2", "sse2", "neon", "scalar"]  # lanes of each path's block
LANES = {"avx512": 16, "avx2": 8, "sse2": 4, "neon": 4, "scalar": 1}
# Lane moves of one transpose unit of the floor as tools/objdump.py counts
# them (for AVX2 the inserts and extracts of halves too).
SHUFFLES = {"avx2": 24, "sse2": 16, "neon": 16}
RIVALS = ["std::sort", "insertion", "vqsort"]
LABELS = {
    "batch": "sortkernels_sort, 4096 tables a call",
    "dram": "sortkernels_sort, 2^20 tables from DRAM",
    "each": "sortkernels_sort, one table a call",
    "copy": "copy of the same bytes",
    "std::sort": "loop of std::sort",
    "insertion": "loop of insertion sort",
    "vqsort": "loop of Highway vqsort",
    "sortNn": "sortNn, 4096 tables a call",
    "sortN": "loop of sortN",
}
KINDS = ["compares", "integer compares", "blends", "logic", "shuffles"]


def load(path):
    """{(method, n, mode): {median, min, cv, reps}} and the context."""
    with open(path) as f:
        run = json.load(f)
    got = {}
    for b in run["benchmarks"]:
        if b.get("run_type") != "aggregate":
            continue
        name = re.sub(r"/(iterations:\d+|manual_time)", "", b["run_name"])
        method, n, _pattern, mode = name.split("/")
        assert b["time_unit"] == "ns"
        slot = got.setdefault((method, int(n), mode), {"reps": b["repetitions"]})
        per = b.get("tables", 1)
        if b["aggregate_name"] == "cv":
            slot["cv"] = b["real_time"]
        elif b["aggregate_name"] in ("median", "min"):
            slot[b["aggregate_name"]] = b["real_time"] / per
    return got, run["context"]


def rates(paths):
    """{probe: (ns per unit of the floor, ns per instruction, each, tables)}
    from the fastest repetition of probes/rate over all its runs: a
    repetition slowed by a shared core says nothing of the processor's
    rate."""
    out = {}
    for path in paths:
        with open(path) as f:
            run = json.load(f)
        for b in run["benchmarks"]:
            if b.get("run_type") == "aggregate" and b["aggregate_name"] == "min":
                name = b["run_name"].removeprefix("rate/")
                per_insn = b["real_time"] / b["insns"]
                if name not in out or per_insn < out[name][1]:
                    out[name] = (per_insn * b["each"], per_insn, int(b["each"]), int(b["tables"]))
    return out


def floors(rate, comps):
    """{(path, n): (ns per table, instructions per table, comparator form)}:
    the comparators in the form that the probe ran fastest per comparator,
    plus one transpose unit for every two records, over the tables of a
    block."""
    out = {}
    for path in PATHS:
        forms = {k.split("/")[1]: v for k, v in rate.items() if k.startswith(path + "/cx")}
        io = rate.get(path + "/io")
        if not forms or not io:
            continue
        form = min(forms, key=lambda f: forms[f][0])
        cx = forms[form]
        lanes = io[3]
        for n, c in comps.items():
            pairs = math.ceil(n / 2)
            ns = (c * cx[0] + pairs * io[0]) / lanes
            insns = (c * cx[2] + pairs * io[2]) / lanes
            out[(path, n)] = (ns, insns, form)
    return out


def objects(path):
    """[(object, function, counts, loop counts or None)] of probes/spills.py."""
    rows = []
    with open(path) as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            whole, loop = cells[2:], None
            if "|" in whole:
                k = whole.index("|")
                whole, loop = whole[:k], [int(c) for c in whole[k + 1:]]
            rows.append((cells[0], cells[1], [int(c) for c in whole], loop))
    return rows


def holder(rows, path, n):
    """The counts per table of the function of path's object that holds the
    network of n: the largest function there whose template arguments
    include n; its loop's counts where it has one (the loop over blocks)."""
    pat = re.compile(r"[<, ]%d[ul]*>" % n)
    found = [r for r in rows if r[0] == path + ".cpp.o" and pat.search(r[1])]
    if not found:
        return None
    r = max(found, key=lambda r: r[2][0])
    counts = r[3] or r[2]
    return r[1], [c / LANES[path] for c in counts]


def callgrind(path):
    out = {}
    with open(path) as f:
        for line in f:
            n, method, per = line.split("\t")
            out[(method, int(n))] = float(per)
    return out


def fmt(v, digits=1):
    return "—" if v is None else f"{v:.{digits}f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def spans(ns):
    """2, 3, 4, 5, 7 -> "2–5, 7"."""
    ns = sorted(ns)
    out, start = [], None
    for i, n in enumerate(ns):
        if start is None:
            start = n
        if i + 1 == len(ns) or ns[i + 1] != n + 1:
            out.append(str(start) if start == n else f"{start}–{n}")
            start = None
    return ", ".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for a in ["json", "rate", "callgrind", "spills", "getrandom", "md", "dat", "cpu", "compiler",
              "flags", "libs", "pinned", "date", "seconds"]:
        ap.add_argument("--" + a, required=a in ("json", "md"), nargs="+" if a == "rate" else None)
    args = ap.parse_args()
    got, ctx = load(args.json)
    rate = rates(args.rate) if args.rate else {}
    comps = {int(k): int(v) for k, v in
             (x.split(":") for x in ctx.get("comparators", "").split(",") if x)}
    floor = floors(rate, comps)
    rows = objects(args.spills) if args.spills else []
    ir = callgrind(args.callgrind) if args.callgrind else {}
    calls = None
    if args.getrandom:
        with open(args.getrandom) as f:
            calls = json.load(f)
    target = ctx.get("sortkernels_target", "?")
    sizes = sorted({k[1] for k in got})
    paths = [p for p in PATHS if any(k[0] == p for k in got)]

    def t(method, n, mode, at="median"):
        v = got.get((method, n, mode))
        return v.get(at) if v else None

    def srt(n):
        return t("std::sort", n, "each")

    out = []
    w = out.append
    reps = sorted({v["reps"] for v in got.values()})
    cvs = [v["cv"] for v in got.values() if "cv" in v]
    w("# Benchmark results\n")
    w("Generated by `bench/report.py` from one run of `bench/run`; every figure below is "
      "measured in that run, every statement computed from those figures.\n")
    if args.cpu:
        w(f"- CPU: {args.cpu}; run pinned with `{args.pinned}`")
    if args.compiler:
        w(f"- Compiler: {args.compiler}; flags `{args.flags}` (CMake Release); the AVX2 path "
          "alone is built with `-mavx2`")
    if args.libs:
        w(f"- Libraries: {args.libs}")
    w(f"- Path of the entry point in this run: `{target}` (`sortkernels_target()`); "
      f"last-level cache {int(ctx.get('last_level_cache', 0)) >> 20} MiB")
    w(f"- Run on {args.date or ctx.get('date', '?')}: each figure the median of "
      f"{'/'.join(map(str, reps))} randomly interleaved repetitions, in ns per table (lower is "
      "better); the whole of `bench/run` took "
      f"{args.seconds or '?'} s")
    if cvs:
        w(f"- Spread of the repetitions (coefficient of variation): median "
          f"{100 * statistics.median(cvs):.1f} %, largest {100 * max(cvs):.1f} %")
    w("- Method: [docs/performance.md](../../docs/performance.md)\n")

    # The main table, one per path and the entry point.
    for who in ["batch"] + paths:
        what = (f"the entry point `sortkernels_sort` (path `{target}`)" if who == "batch"
                else f"the `{who}` path alone")
        fl = target if who == "batch" else who
        w(f"## {what[0].upper() + what[1:]}, ns per table\n")
        w("In brackets: how many times faster than the loop of `std::sort`. The floor: "
          f"the `{fl}` path's fewest instructions per table at the rates probed on this "
          "machine (below).\n")
        w("| n | 4096 tables a call | 2^20 tables, DRAM | one table a call | floor | "
          "batch / floor | copy | copy, DRAM | std::sort | insertion | vqsort |")
        w("|---:|" + "---:|" * 10)
        for n in sizes:
            b, d, e = t(who, n, "batch"), t(who, n, "dram"), t(who, n, "each")
            f = floor.get((fl, n))
            cells = [f"{fmt(b)} ({fmt(ratio(srt(n), b))}×)" if b else "—",
                     fmt(d), f"{fmt(e)} ({fmt(ratio(srt(n), e))}×)" if e else "—",
                     fmt(f[0] if f else None), fmt(ratio(b, f[0] if f else None), 2),
                     fmt(t("copy", n, "batch"), 2), fmt(t("copy", n, "dram"), 2),
                     fmt(srt(n)), fmt(t("insertion", n, "each")), fmt(t("vqsort", n, "each"))]
            w(f"| {n} | " + " | ".join(cells) + " |")
        w("")

    # Goals.
    w("## Goals\n")
    w("Each goal met or not by the medians; where missed, the spread (coefficient of "
      "variation) of the row's repetitions, and what the floor, the object code, callgrind "
      "and the DRAM row show for it.\n")

    def cause(path, n, who, mode):
        """What the measurements show for who (the entry point or a path)
        in mode at n, path being the path that ran: for one table a call
        how much slower that is per table than 4096 a call, and for the
        entry point than the path alone; then spills and shuffles
        per table in the object code against the floor, callgrind's
        instructions per table against the floor's, and how much slower
        the DRAM row is."""
        bits = []
        if mode == "each":
            e, b = t(who, n, "each"), t(who, n, "batch")
            if e and b:
                bits.append(f"one table a call takes {e / b:.2f}× the time per table of 4096 "
                            "a call")
            p = t(path, n, "each")
            if who == "batch" and e and p and e > p:
                bits.append(f"{e - p:.1f} ns a call more than the `{path}` path called "
                            "directly")
            return "; ".join(bits)
        f = floor.get((path, n))
        if f and srt(n):
            bits.append(f"its floor is {srt(n) / f[0]:.2f}× faster than std::sort, "
                        f"the batch {t(who, n, 'batch') / f[0]:.2f}× its floor")
        h = holder(rows, path, n) if rows else None
        if h:
            c = h[1]
            if c[1] > 0:
                bits.append(f"{c[1]:.1f} stack references per table in the object code "
                            f"(spills: {c[2]:.1f} loads, {c[3]:.1f} stores)")
            shuffles = c[4 + KINDS.index("shuffles")]
            model = math.ceil(n / 2) * SHUFFLES.get(path, 0) / LANES[path]
            if shuffles > model:
                bits.append(f"{shuffles:.1f} lane moves per table against the floor's "
                            f"{model:.1f}")
        insns = ir.get((path, n))
        if insns and f and insns > f[1]:
            bits.append(f"{insns:.1f} instructions per table (callgrind) against the floor's "
                        f"{f[1]:.1f}")
        b, d = t(path, n, "batch"), t(path, n, "dram")
        if b and d and d > 1.1 * b:
            bits.append(f"from DRAM {d / b:.2f}× the in-cache time")
        return "; ".join(bits) if bits else "no spill, extra lane move or instruction counted"

    def goal(title, cases, want, kind, mode):
        """cases: [(n, label, measured, cause path)]; kind 'min' (at least
        want) or 'max' (at most want)."""
        met = [c for c in cases if c[2] is not None and
               (c[2] >= want(c[0]) if kind == "min" else c[2] <= want(c[0]))]
        missed = [c for c in cases if c[2] is not None and c not in met]
        w(f"### {title}\n")
        if not cases:
            w("Not measured in this run.\n")
            return
        lo = min(cases, key=lambda c: c[2] if kind == "min" else -c[2])
        w(f"Met for {len(met)} of {len(cases)}; the {'lowest' if kind == 'min' else 'highest'}: "
          f"{lo[2]:.3f}× at n = {lo[0]} ({lo[1]}).\n")
        if missed:
            w("| n | who | measured | spread | wanted | what the probes show |")
            w("|---:|---|---:|---:|---:|---|")
            for n, who, v, path in missed:
                sign = "≥" if kind == "min" else "≤"
                cv = got.get((who, n, mode), {}).get("cv")
                w(f"| {n} | {who} | {v:.3f}× | {fmt(100 * cv if cv else None, 0)} % | "
                  f"{sign} {want(n):g}× | "
                  f"{cause(path, n, who, mode) if path else ''} |")
            w("")

    whos = [("batch", target)] + [(p, p) for p in paths]
    goal("4096 tables a call against a loop of std::sort: ≥ 3× for n = 2, 3; ≥ 15× for "
         "4–16; ≥ 10× for 17–32",
         [(n, who, ratio(srt(n), t(who, n, "batch")), p) for who, p in whos for n in sizes
          if t(who, n, "batch")],
         lambda n: 3 if n < 4 else 15 if n <= 16 else 10, "min", "batch")
    goal("One table a call (count = 1) against std::sort: ≥ 4× for every n ≥ 8",
         [(n, who, ratio(srt(n), t(who, n, "each")), p) for who, p in whos for n in sizes
          if n >= 8 and t(who, n, "each")],
         lambda n: 4, "min", "each")
    goal("4096 tables a call against the floor: within 1.3× for n ≤ 8, 1.5× for n ≤ 16, "
         "2× up to 32",
         [(n, who, ratio(t(who, n, "batch"), floor[(p, n)][0]), p) for who, p in whos
          for n in sizes if t(who, n, "batch") and (p, n) in floor],
         lambda n: 1.3 if n <= 8 else 1.5 if n <= 16 else 2, "max", "batch")

    below = [(n, who, p, t(who, n, "batch") / floor[(p, n)][0]) for who, p in whos
             for n in sizes if t(who, n, "batch") and (p, n) in floor and
             t(who, n, "batch") < floor[(p, n)][0]]
    if below:
        w("Faster than the floor, which there is no lower bound: " + "; ".join(
            f"n = {n} ({who}, {r:.2f}×" +
            (f", callgrind {ir[(p, n)]:.1f} instructions per table against the floor's "
             f"{floor[(p, n)][1]:.1f}" if (p, n) in ir else "") + ")"
            for n, who, p, r in below) + ".\n")

    # 4, 8, 12 against the kernels of the registry.
    old = [n for n in sizes if t("sortNn", n, "batch")]
    if old:
        w("### 4, 8, 12 no slower than sortNn and sortN\n")
        w("Met when the median is no higher; \"within the spread\" when higher by less than "
          "the larger coefficient of variation of the two rows.\n")
        w(f"| n | sortkernels_sort | its time | against | its time | ratio | met | "
          f"`{target}` path alone |")
        w("|---:|---|---:|---|---:|---:|---|---:|")
        for n in old:
            for mode, other in [("batch", "sortNn"), ("each", "sortN")]:
                omode = "batch" if other == "sortNn" else "each"
                a, b = t("batch", n, mode), t(other, n, omode)
                if a is None or b is None:
                    continue
                spread = max(got[("batch", n, mode)].get("cv", 0),
                             got[(other, n, omode)].get("cv", 0))
                met = ("yes" if a <= b else "within the spread" if a <= b * (1 + spread)
                       else "no")
                name = other.replace("N", str(n))
                w(f"| {n} | {LABELS[mode]} | {a:.1f} | `{name}` | {b:.1f} | {a / b:.2f} | {met} | "
                  f"{fmt(t(target, n, mode))} |")
        w("")

    # The two wide paths side by side.
    wide = [n for n in sizes if t("avx512", n, "batch") and t("avx2", n, "batch")]
    if wide:
        w("## The avx512 path against the avx2 path\n")
        w("How many times faster the `avx512` path is than the `avx2` path, each called "
          "directly; the `avx512` path has no floor probed.\n")
        w("| n | avx2, 4096 a call | avx512 | avx2 / avx512 | avx2, DRAM | avx512, DRAM | "
          "avx2 / avx512 |")
        w("|---:|---:|---:|---:|---:|---:|---:|")
        for n in wide:
            a, b = t("avx2", n, "batch"), t("avx512", n, "batch")
            c, d = t("avx2", n, "dram"), t("avx512", n, "dram")
            w(f"| {n} | {fmt(a)} | {fmt(b)} | {fmt(ratio(a, b), 2)} | {fmt(c)} | {fmt(d)} | "
              f"{fmt(ratio(c, d), 2)} |")
        w("")

    # The floor.
    if floor:
        w("## The floor\n")
        w("Instructions per table: the network's comparators, each in the fewest "
          "instructions the path needs for it (of the forms probed, the one that ran "
          "fastest per comparator), plus per two records one unit of loads, transposes and "
          "stores, over the tables of a block; spills excluded. Each part at the rate its "
          "probe (`bench/probes/rate.cpp`) measured here, in its fastest repetition of "
          f"the {len(args.rate or [])} runs of the probes in this run (before and after the "
          "benchmark).\n")
        w("| probe | instructions a unit | ns a unit | ns an instruction | tables a unit |")
        w("|---|---:|---:|---:|---:|")
        for name, (ns, per, each, tabs) in sorted(rate.items()):
            w(f"| `{name}` | {each} | {ns:.3f} | {per:.4f} | {tabs} |")
        clock = rate.get("clock/add-chain")
        if clock:
            w(f"\nClock from the chain of dependent adds: {1 / clock[0]:.2f} GHz.")
        w("")
        w("| n | comparators | " + " | ".join(f"{p} instructions | {p} ns" for p in paths) + " |")
        w("|---:|---:|" + "---:|---:|" * len(paths))
        for n in sizes:
            cells = []
            for p in paths:
                f = floor.get((p, n))
                cells += [fmt(f[1] if f else None), fmt(f[0] if f else None, 2)]
            w(f"| {n} | {comps.get(n, '—')} | " + " | ".join(cells) + " |")
        w("")
        forms = sorted({(p, floor[(p, n)][2]) for p in paths for n in sizes if (p, n) in floor})
        w("Comparator form taken: " + ", ".join(f"`{p}` {f}" for p, f in forms) + ".\n")

    # Instructions and spills.
    if ir or rows:
        w("## Instructions and spills per table\n")
        w("Callgrind: the instructions per table of one call on 4096 tables "
          "(`bench/probes/callgrind.py`). Object code: in the function of each path's object "
          "that holds the network of n (its loop over blocks), divided by the tables of a "
          "block (`bench/probes/spills.py`, `tools/objdump.py`).\n")
        w("| n | path | callgrind | floor | object code | stack refs | " +
          " | ".join(KINDS) + " |")
        w("|---:|---|---:|---:|---:|---:|" + "---:|" * len(KINDS))
        for n in sizes:
            for p in paths:
                h = holder(rows, p, n) if rows else None
                f = floor.get((p, n))
                c = h[1] if h else None
                w(f"| {n} | {p} | {fmt(ir.get((p, n)))} | {fmt(f[1] if f else None)} | "
                  f"{fmt(c[0] if c else None)} | {fmt(c[1] if c else None)} | " +
                  " | ".join(fmt(c[4 + k] if c else None) for k in range(len(KINDS))) + " |")
        w("")

    # vqsort.
    if calls:
        v = t("vqsort", calls["n"], "each")
        share = 100 * calls["per_sort"] * calls["getrandom_ns"] / calls["vqsort_ns"]
        w("## Highway vqsort on tiny tables\n")
        w(f"`strace -c -e trace=getrandom` counts {calls['calls']} `getrandom` calls for "
          f"{calls['k']} calls of vqsort on {calls['n']} records and {calls['calls0']} for "
          f"none: {calls['per_sort']:.2f} system calls a sort. One `getrandom` of 24 bytes "
          f"takes {calls['getrandom_ns']:.0f} ns here (timed without strace), one vqsort call "
          f"{calls['vqsort_ns']:.0f} ns in the same loop"
          + (f", {v:.0f} ns in the benchmark" if v else "") +
          f": the system calls take {share:.0f} % of its time (`bench/probes/getrandom.py`).\n")

    with open(args.md, "w") as f:
        f.write("\n".join(out))

    if args.dat:
        cols = ([("batch", "batch", LABELS["batch"]), ("dram", "batch", LABELS["dram"]),
                 ("each", "batch", LABELS["each"])] +
                [("batch", p, f"{p} path, 4096 tables a call") for p in paths] +
                [("floor", target, f"floor, {target}")] +
                [("each", r, LABELS[r]) for r in RIVALS] + [("batch", "copy", LABELS["copy"])])
        with open(args.dat, "w") as f:
            f.write("n " + " ".join(f'"{c[2]}"' for c in cols) + "\n")
            for n in sizes:
                vals = [floor.get((who, n), (None,))[0] if mode == "floor" else t(who, n, mode)
                        for mode, who, _label in cols]
                f.write(f"{n} " + " ".join("nan" if v is None else f"{v:.3f}" for v in vals) + "\n")


if __name__ == "__main__":
    main()
