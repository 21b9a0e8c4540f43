#!/usr/bin/env python3
"""Times the stable order of sortkernels against numpy on 2^20 rows, one thread.

For n = 4, 8, 12, 16 and 32 keys a row of float32, float64, int32 and
int64 (floats normal, integers uniform over the dtype; no NaN), ascending
(descending=False), the order of numpy's kind="stable", in ns per row:

- argsort: sortkernels.argsort against np.argsort(a, axis=1,
  kind="stable");
- sort: sortkernels.sort(a, idx), idx int64 row ids travelling with the
  keys, against that argsort and np.take_along_axis on the keys and on idx;
- sort_keys: sortkernels.sort_keys against np.sort(a, axis=1), numpy's
  default kind;
- the memory floor of each of ours, which all write new arrays: the same
  bytes read and written into new arrays (argsort: the keys read as
  integers of their size into a new intp array; sort: copies of the keys
  and of idx; sort_keys: a copy of the keys);
- the parts of ours, to name what bounds a missed goal: each with out=
  into arrays made and touched once (ours less the new arrays), and with
  --lib the C call alone through ctypes (sortkernels_stable on the whole
  array, into those arrays; ours less the Python layer), and each C call
  in cache, on 4096 rows over and over (the engine's compute alone).

Each figure is the median of the repetitions, all methods taking turns in
a random order in each; the spread (the repetitions' interquartile range
over their median) is in the JSON and summed up in the report, as is the
load (uptime) before and after.  Every timed result is checked: ours, bit
for bit, against numpy's stable argsort and take_along_axis, numpy's
np.sort for equal keys, the floors for their copies.  Writes the
measurements as JSON and a Markdown report made from them to
bench/results/python-stable.json and .md (or --out); with --compare, the
report puts another run (bench/numpy2 --stable makes one under numpy 2)
beside this one.

    python3 bench/pystable.py [--quick] [--lib libsortkernels.so] [--out FILE.md]
    python3 bench/pystable.py --report RUN.json [--compare OTHER.json] [--out FILE.md]

Run it pinned to one CPU (taskset -c CPU), with the interpreter sortkernels
is installed for; `sudo bash bench/numpy2 --stable [CPU]` runs it under
numpy 2 and here and writes the report of both (about 15 minutes).
"""
import random
import sys
import time

import numpy as np

from pybench import (ASCENDING, KEYTYPE, POS64, bits, conditions, keys, library, machine,
                     main as command, pinned, spread, turns, uptime)

SIZES = (4, 8, 12, 16, 32)
DTYPES = ("float32", "float64", "int32", "int64")
CACHE_ROWS = 4096
LABELS = {
    "argsort": "sortkernels.argsort",
    "np_argsort": "np.argsort(kind=\"stable\")",
    "sort": "sortkernels.sort(a, idx)",
    "np_take": "stable argsort + take_along_axis on a and idx",
    "sort_keys": "sortkernels.sort_keys",
    "np_sort": "np.sort (default kind)",
    "floor_argsort": "floor of argsort: keys read, intp written",
    "floor_sort": "floor of sort: keys and idx copied",
    "floor_sort_keys": "floor of sort_keys: keys copied",
    "argsort_out": "argsort(out=...)",
    "sort_out": "sort(a, idx, out=...)",
    "sort_keys_out": "sort_keys(out=...)",
    "c_argsort": "C call alone: positions",
    "c_sort": "C call alone: keys and positions",
    "c_sort_keys": "C call alone: keys",
}
LABELS.update({f"{c}_cache": f"{LABELS[c]}, in cache ({CACHE_ROWS} rows)"
               for c in ("c_argsort", "c_sort", "c_sort_keys")})
# (ours, theirs, its floor, its out= form, its C call, the goal at n <= 16
# and at 32, what the goal is).
GOALS = (
    ("argsort", "np_argsort", "floor_argsort", "argsort_out", "c_argsort", 12, 12,
     "`argsort` against `np.argsort(kind=\"stable\")`"),
    ("sort", "np_take", "floor_sort", "sort_out", "c_sort", 10, 10,
     "`sort(a, idx)` against stable argsort + `take_along_axis` on both"),
    ("sort_keys", "np_sort", "floor_sort_keys", "sort_keys_out", "c_sort_keys", 3, 1.5,
     "`sort_keys` against `np.sort`"),
)
FLOOR_GOAL = 1.5
OURS = ("argsort", "sort", "sort_keys")


def want(ours, n):
    g = next(g for g in GOALS if g[0] == ours)
    return g[5] if n <= 16 else g[6]


def methods(a, idx, cfn):
    import sortkernels as sk

    rows, n = a.shape
    # Outputs made and touched once: the out= forms and the C calls write
    # into memory already mapped.
    K, P, X = np.zeros_like(a), np.zeros(a.shape, np.intp), np.zeros_like(idx)
    small, KS, PS = a[:CACHE_ROWS].copy(), np.zeros_like(a[:CACHE_ROWS]), np.zeros(
        (min(rows, CACHE_ROWS), n), np.intp)
    ints = f"i{a.dtype.itemsize}"

    def take(a):
        p = np.argsort(a, axis=1, kind="stable")
        return np.take_along_axis(a, p, axis=1), np.take_along_axis(idx, p, axis=1)

    fns = {
        "argsort": lambda: (None, sk.argsort(a, descending=False)),
        "np_argsort": lambda: (None, np.argsort(a, axis=1, kind="stable")),
        "sort": lambda: sk.sort(a, idx, descending=False),
        "np_take": lambda: take(a),
        "sort_keys": lambda: (sk.sort_keys(a, descending=False), None),
        "np_sort": lambda: (np.sort(a, axis=1), None),
        "floor_argsort": lambda: (None, a.view(ints).astype(np.intp)),
        "floor_sort": lambda: (a.copy(), idx.copy()),
        "floor_sort_keys": lambda: (a.copy(), None),
        "argsort_out": lambda: (None, sk.argsort(a, descending=False, out=P)),
        "sort_out": lambda: sk.sort(a, idx, descending=False, out=(K, X)),
        "sort_keys_out": lambda: (sk.sort_keys(a, descending=False, out=K), None),
    }
    if cfn is not None:
        t, flags = KEYTYPE[str(a.dtype)], ASCENDING | POS64

        def c(src, ko, po, count):
            if cfn(t, src.ctypes.data, ko.ctypes.data if ko is not None else None,
                   po.ctypes.data if po is not None else None, n, count, flags) != 0:
                sys.exit("FAIL: sortkernels_stable refused its arguments")

        def cache(ko, po):
            def run():
                for _ in range(max(1, rows // CACHE_ROWS)):
                    c(small, ko, po, len(small))
                return ko, po
            return run

        fns.update({
            "c_argsort": lambda: (c(a, None, P, rows), (None, P))[1],
            "c_sort": lambda: (c(a, K, P, rows), (K, P))[1],
            "c_sort_keys": lambda: (c(a, K, None, rows), (K, None))[1],
            "c_argsort_cache": cache(None, PS),
            "c_sort_cache": cache(KS, PS),
            "c_sort_keys_cache": cache(KS, None),
        })
    return fns


def check(name, a, idx, got, model):
    """Exits if a timed result is wrong."""
    k, i = got
    p, mk, mi = model
    if name.endswith("_cache"):
        m = len(k if k is not None else i)
        p, mk = p[:m], mk[:m]
    if name.startswith("floor"):
        ok = (k is None or np.array_equal(bits(k), bits(a))) and (
            i is None or np.array_equal(i, idx if name == "floor_sort" else a.view(
                f"i{a.dtype.itemsize}")))
    elif name == "np_sort":
        ok = np.array_equal(k, mk)
    else:
        wi = mi if name in ("sort", "sort_out", "np_take") else p
        ok = ((k is None or np.array_equal(bits(k), bits(mk)))
              and (i is None or (np.array_equal(i, wi) and i.dtype == wi.dtype)))
    if not ok:
        sys.exit(f"FAIL: {name} on {a.dtype}, n = {a.shape[1]}: not numpy's stable order")


def timed(rows, reps, cfn, seed):
    """{dtype: {n: {method: [ns per row of each repetition]}}}."""
    rng = np.random.default_rng(seed)
    shuffle = random.Random(7)
    out = {}
    for dt in DTYPES:
        for n in SIZES:
            a = keys(rng, dt, (rows, n))
            idx = np.arange(a.size, dtype=np.int64).reshape(a.shape)
            p = np.argsort(a, axis=1, kind="stable")
            model = (p, np.take_along_axis(a, p, axis=1), np.take_along_axis(idx, p, axis=1))
            fns = methods(a, idx, cfn)
            samples = turns(fns, reps, shuffle,
                            lambda name, got, a=a, idx=idx, model=model:
                            check(name, a, idx, got, model), rows)
            out.setdefault(dt, {})[str(n)] = samples
            med = {k: float(np.median(v)) for k, v in samples.items()}
            print(f"{dt}, n = {n}: " + ", ".join(f"{k} {v:.1f}" for k, v in med.items()),
                  flush=True)
            del a, idx, p, model, fns
    return out


def measure(rows_log, reps, lib):
    run = {**machine(), "rows_log": rows_log, "reps": reps, "c_call": bool(lib),
           "pinned": pinned(), "load_before": uptime()}
    t = time.perf_counter()
    clib = library(lib)
    run["samples"] = timed(1 << rows_log, reps, clib and clib.sortkernels_stable, 2026)
    run["seconds"] = round(time.perf_counter() - t)
    run["load_after"] = uptime()
    return run


def med(run, dt, n, name):
    s = run["samples"][dt][str(n)].get(name)
    return float(np.median(s)) if s else None


def best(run, dt, n, name):
    return min(run["samples"][dt][str(n)][name])


def bound(run, dt, n, goal, budget=None):
    """What ours takes, part by part, against what the goal leaves it
    (budget ns a row), or against the memory floor."""
    ours, _, floor, out, c, *_ = goal
    x, xo, cc = med(run, dt, n, ours), med(run, dt, n, out), med(run, dt, n, c)
    cache = med(run, dt, n, c + "_cache")
    layer = "the Python layer (checks, the calls by blocks" + (
        ", idx moved by the positions)" if ours == "sort" else ")")
    if cc is None:
        return (f"into arrays made once (out=) it takes {xo:.1f} ns a row, the new arrays "
                f"{x - xo:+.1f} (no C call timed: run with --lib)")
    parts = (f"the C call alone takes {cc:.1f} ns a row (in cache {cache:.1f}), {layer} "
             f"{xo - cc:+.1f}, the new arrays {x - xo:+.1f}")
    if budget is None:
        f = med(run, dt, n, floor)
        return (f"the floor takes {f:.1f} ns a row and {LABELS[ours]} {x:.1f}: " + parts
                + f"; the C call alone is {cc / f:.2f}× the floor, in cache {cache / f:.2f}×")
    if cache > budget:
        head = (f"the engine's compute bounds it: its C call in cache takes more than the "
                f"{budget:.1f} ns a row the goal allows")
    elif cc > budget:
        head = (f"the C call's memory access bounds it: in cache it fits the {budget:.1f} ns "
                "a row the goal allows, on the 2^20 rows it does not, though the same bytes "
                f"copied (the memory floor) take {med(run, dt, n, floor):.1f}")
    else:
        head = (f"the C call alone fits the {budget:.1f} ns a row the goal allows; the "
                "Python layer and the new arrays take the rest")
    return head + ": " + parts


def goals(runs):
    lines = ["## The goals", "",
             "Speed-ups over numpy (its time over ours), of the medians and, after the "
             "slash, of the fastest repetitions; the floor columns: ours over its memory "
             f"floor (goal ≤ {FLOOR_GOAL}×), the same two ways. ✗ marks a goal the medians "
             "miss.", "",
             "| numpy | dtype | n | " + " | ".join(
                 f"{g[0]} (≥ {g[5]}×{'' if g[5] == g[6] else f', {g[6]}× at 32'})"
                 for g in GOALS) + " | " + " | ".join(f"{g[0]} / floor" for g in GOALS)
             + " |", "|---|---|---:|" + "---:|" * 2 * len(GOALS)]
    notes = []
    for run in runs:
        for dt in DTYPES:
            for n in SIZES:
                cells = []
                for g in GOALS:
                    got = med(run, dt, n, g[1]) / med(run, dt, n, g[0])
                    w = want(g[0], n)
                    fast = best(run, dt, n, g[1]) / best(run, dt, n, g[0])
                    cells.append(f"{got:.1f}× / {fast:.1f}×" + ("" if got >= w else " ✗"))
                    if got < w:
                        notes.append(f"{g[7]}, {dt}, n = {n}, numpy {run['numpy']}: {got:.2f}× "
                                     f"against {w}×; "
                                     + bound(run, dt, n, g, med(run, dt, n, g[1]) / w) + ".")
                for g in GOALS:
                    got = med(run, dt, n, g[0]) / med(run, dt, n, g[2])
                    fast = best(run, dt, n, g[0]) / best(run, dt, n, g[2])
                    cells.append(f"{got:.2f}× / {fast:.2f}×" + ("" if got <= FLOOR_GOAL else " ✗"))
                    if got > FLOOR_GOAL:
                        notes.append(f"{LABELS[g[0]]} against its memory floor, {dt}, n = {n}, "
                                     f"numpy {run['numpy']}: {got:.2f}× against "
                                     f"{FLOOR_GOAL}×; " + bound(run, dt, n, g) + ".")
                lines.append(f"| {run['numpy']} | {dt} | {n} | " + " | ".join(cells) + " |")
    met = sum(1 for ln in lines[6:] for c in ln.split("|")[4:] if "×" in c and "✗" not in c)
    missed = sum(ln.count("✗") for ln in lines[6:])
    return lines + ["", f"Met {met} of {met + missed}."] + [""] + [
        f"- Missed: {s}" for s in notes] + [""]


def table(run, dt):
    head = [f"### {dt}, numpy {run['numpy']}, ns per row", "",
            "| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |",
            "|---|" + "---:|" * len(SIZES)]
    rows = []
    for name in LABELS:
        if name not in run["samples"][dt][str(SIZES[0])]:
            continue
        rows.append(f"| {LABELS[name]} | " + " | ".join(
            f"{med(run, dt, n, name):.1f}" for n in SIZES) + " |")
    return head + rows + [""]


def report(runs):
    main = runs[0]
    lines = [
        "# Python: the stable order of sortkernels against numpy",
        "",
        f"Made by `python3 bench/pystable.py{' --quick' if main.get('quick') else ''}` on "
        f"{main['cpu']} ({main['cores']} cores), one thread"
        + (", pinned to one CPU" if main.get("pinned") else "") + ". "
        f"2^{main['rows_log']} rows of n keys, floats normal, integers uniform over their "
        "dtype, no NaN; ascending, numpy's kind=\"stable\" order; idx int64. Each figure "
        f"is the median of {main['reps']} repetitions in ns per row, the methods taking "
        "turns in a random order. Every timed result was checked: ours bit for bit against "
        "numpy's stable argsort and take_along_axis.",
        "",
    ]
    for run in runs:
        s = [spread(v) for dt in run["samples"].values() for ns in dt.values()
             for v in ns.values()]
        lines.append(
            f"- numpy {run['numpy']}: Python {run['python']}, sortkernels {run['sortkernels']}, "
            f"path `{run['target']}`; " + conditions(run, s))
        fresh = max(max(v) / min(v) for d in run["samples"].values() for m in d.values()
                    for k, v in m.items() if k in OURS or k.startswith("floor"))
        made = max(max(v) / min(v) for d in run["samples"].values() for m in d.values()
                   for k, v in m.items() if k.endswith("_out") or k.startswith("c_"))
        lines.append(f"  Slowest repetition over the fastest: up to {fresh:.1f}× for ours and the "
                     f"floors, which write new arrays; up to {made:.1f}× for out= and the C "
                     "calls, which write into arrays made once.")
    if len(runs) > 1:
        lines.append("- The numpy 2 run is in a Debian 13 root made by bench/numpy2 (its "
                     "sortkernels built there by its own compiler), run on the same CPU just "
                     "before this one.")
    lines += [""] + goals(runs)
    lines += ["## ns per row", ""]
    for run in runs:
        for dt in DTYPES:
            lines += table(run, dt)
    return "\n".join(lines)


def run(a):
    r = measure(12 if a.quick else 20, 3 if a.quick else 7, a.lib)
    r["quick"] = a.quick
    return r


LIB = ("--lib",), {"help": "the shared library, whose C call is then timed alone"}

if __name__ == "__main__":
    command(__doc__, "python-stable.md", "2^12 rows, 3 repetitions: a smoke run", run, report,
            options=[LIB])
