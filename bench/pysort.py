#!/usr/bin/env python3
"""Times sortkernels against numpy on 2^20 rows of n float32 keys, one thread.

For n = 4, 8, 12, 16 and 32 random keys a row (normal, no NaN), in ns per
row:

- sortkernels.sort into new arrays, sort(out=...) into arrays made once,
  argsort (the indices alone) and sort_keys (the keys alone), all in the
  network order (stable=False) with the default nan="raise" (so with the
  NaN check);
- numpy: np.argsort(-a, axis=1) with np.take_along_axis (the same with
  kind="stable"), np.argsort(-a, axis=1) alone and np.sort(a, axis=1)
  (ascending, no negation: numpy's fastest sort of the keys);
- the memory floor: a copy of the keys and an index array filled with the
  positions, both new: the least a sort into new arrays must write;
- what bounds ours: sort and sort(out=...) with nan="keep" (no NaN check), and the
  kernel alone, sort_records in place with nan="keep", on the 2^20 rows and
  on 4096 rows that stay in cache.

At 2^22 rows, for n = 8 and 12, the allocating sort and the memory floor
again. The report states each of the package's speed goals, met or
missed, and for each missed one the measured figure that bounds it.

Each figure is the median of the repetitions, all methods taking turns in a
random order in each. Every timed result is checked: ours equal, bit for
bit, to the numpy model of the networks (python/tests/netmodel.py), numpy's
in order and a permutation of the row. Writes the measurements as JSON and
a Markdown report, whose sentences are made from the measurements, to
bench/results/python.json and python.md (or --out); with --compare, the
report puts another run's numpy rows beside this run's (bench/numpy2 makes
one with numpy 2).

    python3 bench/pysort.py [--quick] [--out FILE.md] [--json FILE.json]
    python3 bench/pysort.py --report RUN.json [--compare OTHER.json] [--out FILE.md]

Run it with the interpreter sortkernels is installed for (see docs/python.md).
"""
import random
import sys
from pathlib import Path

import numpy as np

from pybench import machine, main as command, pinned, turns

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))

SIZES = (4, 8, 12, 16, 32)
BIG_LOG, BIG_SIZES = 22, (8, 12)
CACHE_ROWS = 4096
BASE = "np_argsort_take"
LABELS = {
    "sort": "sortkernels.sort",
    "sort_out": "sortkernels.sort(out=...)",
    "argsort": "sortkernels.argsort",
    "sort_keys": "sortkernels.sort_keys",
    "np_argsort_take": "np.argsort(-a) + take_along_axis",
    "np_argsort_take_stable": "the same, kind=\"stable\"",
    "np_argsort": "np.argsort(-a) alone",
    "np_sort": "np.sort(a)",
    "floor": "memory floor: copy keys, fill indices",
    "sort_keep": "sortkernels.sort(nan=\"keep\")",
    "sort_out_keep": "sortkernels.sort(out=..., nan=\"keep\")",
    "records": "kernel alone: sort_records in place",
    "records_cache": f"kernel alone, in cache ({CACHE_ROWS} rows)",
}
OURS = ("sort", "sort_out", "argsort", "sort_keys")
# The package's speed goals on this machine: (what, ours, theirs, the sizes,
# how many times faster); against numpy 2, then numpy 1.
GOALS = {
    2: (("`out=` against argsort + take", "sort_out", BASE, (12,), 15),
        ("allocating `sort` against argsort + take", "sort", BASE, (12,), 8),
        ("allocating `sort` against argsort + take", "sort", BASE, SIZES, 5),
        ("`sort_keys` against `np.sort`", "sort_keys", "np_sort", (12,), 4),
        ("`sort_keys` against `np.sort`", "sort_keys", "np_sort", SIZES, 2),
        ("`argsort` against numpy's `argsort`", "argsort", "np_argsort", (12,), 8)),
    1: (("`out=` against stable argsort + take", "sort_out", "np_argsort_take_stable", (12,), 20),
        ("allocating `sort` against stable argsort + take", "sort",
         "np_argsort_take_stable", (12,), 12)),
}
FLOOR_GOAL = 1.5
NUMPY = ("np_argsort_take", "np_argsort_take_stable", "np_argsort", "np_sort")


def floor(a):
    """The memory floor: a copy of the keys and a new index array of the
    positions."""
    k, i = a.copy(), np.empty(a.shape, np.uint32)
    i[...] = np.arange(a.shape[1], dtype=np.uint32)
    return k, i


def big(n, rows, a):
    """At the larger size, the allocating sort and the memory floor only."""
    import sortkernels as sk

    return {"sort": lambda a: sk.sort(a, stable=False), "floor": floor}


def records(a):
    """The rows of a as the C library's records, each key's position its index."""
    import sortkernels as sk

    r = np.empty(a.shape, sk.RECORD)
    r["v"], r["idx"] = a, np.arange(a.shape[1], dtype=np.uint32)
    return r


def methods(n, rows, a):
    import sortkernels as sk

    ko, io = np.empty((rows, n), np.float32), np.empty((rows, n), np.uint32)
    # Sorted in place again at every repetition: the kernels take the same
    # time on any keys, sorted or not.
    rec, small = records(a), records(a[:CACHE_ROWS])
    sk.sort_records(small, nan="keep")

    def incache(_):
        for _ in range(rows // CACHE_ROWS):
            sk.sort_records(small, nan="keep")
        return small["v"], small["idx"]

    def take(a, kind=None):
        i = np.argsort(-a, axis=1, kind=kind)
        return np.take_along_axis(a, i, axis=1), i

    return {
        "sort": lambda a: sk.sort(a, stable=False),
        "sort_out": lambda a: sk.sort(a, out=(ko, io), stable=False),
        "argsort": lambda a: (None, sk.argsort(a, stable=False)),
        "sort_keys": lambda a: (sk.sort_keys(a, stable=False), None),
        "np_argsort_take": take,
        "np_argsort_take_stable": lambda a: take(a, "stable"),
        "np_argsort": lambda a: (None, np.argsort(-a, axis=1)),
        "np_sort": lambda a: (np.sort(a, axis=1), None),
        "floor": floor,
        "sort_keep": lambda a: sk.sort(a, nan="keep", stable=False),
        "sort_out_keep": lambda a: sk.sort(a, out=(ko, io), nan="keep", stable=False),
        "records": lambda a: (sk.sort_records(rec, nan="keep"), (rec["v"], rec["idx"]))[1],
        "records_cache": incache,
    }


def check(name, a, got, want):
    """Exits if a timed result is wrong."""
    k, i = got
    if name == "records_cache":
        # Sorted over and over: equal keys may trade indices, the keys may not.
        i, want = None, (want[0][:len(k)], None)
    if name in ("sort_keep", "sort_out_keep", "records", "records_cache"):
        name = "sort"
    if name in OURS:
        if ((k is not None and not np.array_equal(k.view(np.uint32), want[0].view(np.uint32)))
                or (i is not None and not np.array_equal(i, want[1]))):
            sys.exit(f"FAIL: {name} differs from the model")
        return
    if name == "floor":
        return
    if i is not None:
        perm = np.array_equal(np.sort(i, axis=1), np.broadcast_to(np.arange(a.shape[1]), i.shape))
        k2 = np.take_along_axis(a, i, axis=1)
        if not perm or (k is not None and not np.array_equal(k, k2)):
            sys.exit(f"FAIL: {name}: the indices are not a permutation giving the keys")
        k = k2
    order = k[:, :-1] <= k[:, 1:] if name == "np_sort" else k[:, :-1] >= k[:, 1:]
    if not np.all(order):
        sys.exit(f"FAIL: {name} is not in order")


def timed(sizes, rows, reps, make, seed):
    """ns per row of each method of make(n, rows, a), a median per n."""
    from netmodel import model

    rng = np.random.default_rng(seed)
    shuffle = random.Random(7)
    results = {}
    for n in sizes:
        a = rng.standard_normal((rows, n)).astype(np.float32)
        want = model(a)
        samples = turns(make(n, rows, a), reps, shuffle,
                        lambda name, got: check(name, a, got, want), rows, lambda: a)
        results[str(n)] = {name: float(np.median(s)) for name, s in samples.items()}
        print(f"n = {n}, 2^{rows.bit_length() - 1} rows: "
              + ", ".join(f"{name} {v:.1f}" for name, v in results[str(n)].items()), flush=True)
    return results


def measure(rows_log, big_log, reps):
    return {
        **machine(), "rows_log": rows_log, "big_log": big_log, "reps": reps,
        "ns_per_row": timed(SIZES, 1 << rows_log, reps, methods, 2024),
        "big_ns_per_row": timed(BIG_SIZES, 1 << big_log, reps, big, 2025),
    }


def run(a):
    r = measure(12 if a.quick else 20, 14 if a.quick else BIG_LOG, 3 if a.quick else 7)
    r["quick"] = a.quick
    r["pinned"] = pinned()
    return r


def table(runs):
    """Rows of the methods, a column per n; the other runs' numpy rows and
    ours, marked with their numpy version, below this run's."""
    head = ["| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |",
            "|---|" + "---:|" * len(SIZES)]
    lines = []
    for r, run in enumerate(runs):
        for name in LABELS:
            label = LABELS[name] + ("" if r == 0 else f" (numpy {run['numpy']})")
            cells = []
            for n in SIZES:
                row = run["ns_per_row"][str(n)]
                v, ref = row[name], runs[0]["ns_per_row"][str(n)][BASE]
                cells.append(f"{v:.1f}" if (r, name) == (0, BASE) else f"{v:.1f} ({ref / v:.1f}×)")
            lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return head + lines


def sentences(runs):
    """What the table says, from the figures."""
    r = runs[0]["ns_per_row"]
    out = []
    sp = {n: r[str(n)][BASE] / r[str(n)]["sort"] for n in SIZES}
    lo, hi = min(sp, key=sp.get), max(sp, key=sp.get)
    out.append(f"sortkernels.sort into new arrays is {sp[lo]:.1f}× (n = {lo}) to "
               f"{sp[hi]:.1f}× (n = {hi}) as fast as np.argsort(-a) + take_along_axis.")
    share = {n: r[str(n)]["sort_out"] / r[str(n)]["sort"] for n in SIZES}
    out.append("Writing into arrays made once (out=) takes "
               + ", ".join(f"{100 * share[n]:.0f} %" for n in SIZES)
               + f" of the allocating sort's time at n = {', '.join(map(str, SIZES))}.")
    fl = {n: r[str(n)]["sort"] / r[str(n)]["floor"] for n in SIZES}
    out.append("The allocating sort takes " + ", ".join(f"{fl[n]:.1f}×" for n in SIZES)
               + " the time of the memory floor (a copy of the keys and a filled index "
               "array, both new).")
    beat = [n for n in SIZES if r[str(n)]["argsort"] < r[str(n)]["np_argsort"]]
    out.append(f"sortkernels.argsort is faster than np.argsort(-a) alone at n = "
               f"{', '.join(map(str, beat)) or 'none of the sizes'}; sort_keys faster than "
               f"np.sort(a) at n = "
               + (", ".join(str(n) for n in SIZES if r[str(n)]["sort_keys"] < r[str(n)]["np_sort"])
                  or "none of the sizes") + ".")
    for run in runs[1:]:
        o = run["ns_per_row"]
        own = {n: o[str(n)][BASE] / o[str(n)]["sort"] for n in SIZES}
        out.append(f"Under numpy {run['numpy']}, against its own argsort + take_along_axis, "
                   "sortkernels.sort is " + ", ".join(f"{own[n]:.1f}×" for n in SIZES)
                   + " as fast; sort_keys is faster than its np.sort(a) at n = "
                   + (", ".join(str(n) for n in SIZES
                                if o[str(n)]["sort_keys"] < o[str(n)]["np_sort"])
                      or "none of the sizes")
                   + "; argsort faster than its np.argsort(-a) at n = "
                   + (", ".join(str(n) for n in SIZES
                                if o[str(n)]["argsort"] < o[str(n)]["np_argsort"])
                      or "none of the sizes") + ".")
        ratio = {n: r[str(n)][BASE] / o[str(n)][BASE] for n in SIZES}
        out.append(f"numpy {run['numpy']}'s argsort + take_along_axis takes "
                   + ", ".join(f"{1 / ratio[n]:.2f}×" for n in SIZES)
                   + f" the time of numpy {runs[0]['numpy']}'s; our sort under it "
                   + ", ".join(f"{o[str(n)]['sort'] / r[str(n)]['sort']:.2f}×" for n in SIZES)
                   + " the time it takes here.")
    return out


def bound(row, ours, budget):
    """Why ours cannot take budget ns a row, from the measured parts: the
    kernel alone in cache, the kernel sorting the rows in place; then what
    the rest of ours takes against what the goal leaves it, and for sort
    the steps of that rest: keys and indices to the kernel's records and
    back (sort(out=...) with nan="keep"), the new arrays (sort with
    nan="keep"), the NaN check (each with nan="raise")."""
    cache, place = row["records_cache"], row["records"]
    if cache > budget:
        return (f"the kernel alone, in cache, takes {cache:.1f} ns a row, "
                f"more than the {budget:.1f} the goal allows")
    if place > budget:
        return (f"the kernel alone, sorting the rows in place at this size, takes "
                f"{place:.1f} ns a row (in cache {cache:.1f}), more than the "
                f"{budget:.1f} the goal allows: memory bounds it")
    text = (f"the kernel alone, sorting the rows in place, takes {place:.1f} of the "
            f"{budget:.1f} ns a row the goal allows; the rest of {LABELS[ours]} takes "
            f"{row[ours] - place:.1f} against the {budget - place:.1f} left")
    if ours in ("sort", "sort_out"):
        # Into new arrays the NaN check runs on each piece once it is sorted;
        # into the caller's arrays it is a pass of its own before anything
        # is written.
        keep, out = row["sort_out_keep"], row["sort_out"]
        text += f": keys and indices to the kernel's records and back {keep - place:.1f}"
        if ours == "sort":
            text += (f", the new arrays {row['sort_keep'] - keep:.1f}, the NaN check "
                     f"{row['sort'] - row['sort_keep']:.1f}")
        else:
            text += f", the NaN check, a pass of its own, {out - keep:.1f}"
    return text


def goals(runs):
    """Each goal met or missed, and for each missed one what bounds it."""
    byver = {run["numpy"].split(".")[0]: run for run in runs}
    lines = ["## The goals", "",
             "| against | goal | n | measured | |", "|---|---|---:|---:|---|"]
    notes = []
    for major, gs in sorted(GOALS.items(), reverse=True):
        run = byver.get(str(major))
        if run is None:
            continue
        for what, ours, theirs, sizes, want in gs:
            for n in sizes:
                row = run["ns_per_row"][str(n)]
                got = row[theirs] / row[ours]
                met = got >= want
                lines.append(f"| numpy {run['numpy']} | {what} ≥ {want}× | {n} | {got:.2f}× | "
                             f"{'met' if met else 'missed'} |")
                if not met:
                    notes.append(f"{what} at n = {n}, numpy {run['numpy']}, {got:.2f}× "
                                 f"against {want}×: "
                                 + bound(row, ours, row[theirs] / want) + ".")
    main = runs[0]
    sets = (("rows_log", "ns_per_row"), ("big_log", "big_ns_per_row"))
    for log, key in sets:
        for n in BIG_SIZES:
            row = main[key][str(n)]
            got = row["sort"] / row["floor"]
            met = got <= FLOOR_GOAL
            lines.append(f"| the memory floor, 2^{main[log]} rows | allocating `sort` within "
                         f"{FLOOR_GOAL}× | {n} | {got:.2f}× | {'met' if met else 'missed'} |")
            if not met:
                kern = main["ns_per_row"][str(n)]
                notes.append(
                    f"the memory floor at n = {n}, 2^{main[log]} rows, {got:.2f}× against "
                    f"{FLOOR_GOAL}×: the floor takes {row['floor']:.1f} ns a row and the sort "
                    f"{row['sort']:.1f}; at 2^{main['rows_log']} rows the kernel alone takes "
                    f"{kern['records_cache']:.1f} ns a row in cache and "
                    f"{kern['records']:.1f} sorting in place; the floor and the kernel in cache "
                    f"add up to {(row['floor'] + kern['records_cache']) / row['floor']:.2f}× "
                    "the floor.")
    return lines + [""] + [f"- Missed: {s}" for s in notes] + [""]


def report(runs):
    main = runs[0]
    pinned = ", pinned to one CPU" if main.get("pinned") else ""
    lines = [
        "# Python: sortkernels against numpy",
        "",
        f"Made by `python3 bench/pysort.py{' --quick' if main.get('quick') else ''}` "
        "from one run on "
        f"{main['cpu']} ({main['cores']} cores); Python {main['python']}, numpy "
        f"{main['numpy']}, sortkernels {main['sortkernels']}, path `{main['target']}`, "
        f"one thread{pinned}, our functions with their defaults (nan=\"raise\": the NaN check "
        "included). "
        f"2^{main['rows_log']} rows of n random float32 keys; each figure is the median of "
        f"{main['reps']} repetitions in ns per row, all methods taking turns in a random "
        "order; in brackets the speed-up over np.argsort(-a, axis=1) + "
        "np.take_along_axis. Every timed result was checked: ours bit for bit against "
        "the numpy model of the networks, numpy's for order and permutation.",
    ]
    for run in runs[1:]:
        lines += ["", f"Rows marked numpy {run['numpy']}: the same benchmark in a Debian "
                  f"root made by bench/numpy2 (Python {run['python']}, sortkernels "
                  f"{run['sortkernels']}, path `{run['target']}`), run on the same machine "
                  "just before; speed-ups over this run's baseline. The machine is a "
                  "virtual one: the two runs' sortkernels rows, the "
                  "same code, show how far one figure may move between runs."]
    lines += [""] + table(runs) + [""] + [f"- {s}" for s in sentences(runs)] + [""]
    lines += [f"At 2^{main['big_log']} rows, ns per row:", "",
              "| method | " + " | ".join(f"n = {n}" for n in BIG_SIZES) + " |",
              "|---|" + "---:|" * len(BIG_SIZES)]
    for name in ("sort", "floor"):
        lines.append(f"| {LABELS[name]} | "
                     + " | ".join(f"{main['big_ns_per_row'][str(n)][name]:.1f}"
                                  for n in BIG_SIZES) + " |")
    lines += [""] + goals(runs)
    return "\n".join(lines)


if __name__ == "__main__":
    command(__doc__, "python.md", "2^12 rows, 3 repetitions: a smoke run", run, report, indent=1)
