#!/usr/bin/env python3
"""Times sortkernels against numpy on 2^20 rows of n float32 keys, one thread.

For n = 4, 8, 12, 16 and 32 random keys a row (normal, no NaN), in ns per
row:

- sortkernels.sort into new arrays, sort(out=...) into arrays made once,
  argsort (the indices alone) and sort_keys (the keys alone), all with the
  default nan="raise" (so with the NaN check);
- numpy: np.argsort(-a, axis=1) with np.take_along_axis (the same with
  kind="stable"), np.argsort(-a, axis=1) alone and np.sort(a, axis=1)
  (ascending, no negation: numpy's fastest sort of the keys);
- the memory floor: a copy of the keys and an index array filled with the
  positions, both new: the least a sort into new arrays must write.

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
import argparse
import json
import os
import platform
import random
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))

SIZES = (4, 8, 12, 16, 32)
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
}
OURS = ("sort", "sort_out", "argsort", "sort_keys")
NUMPY = ("np_argsort_take", "np_argsort_take_stable", "np_argsort", "np_sort")


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k.strip() in ("model name", "Model"):
                    return v.strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def methods(n, rows):
    import sortkernels as sk

    ko, io = np.empty((rows, n), np.float32), np.empty((rows, n), np.uint32)
    pos = np.arange(n, dtype=np.uint32)

    def take(a, kind=None):
        i = np.argsort(-a, axis=1, kind=kind)
        return np.take_along_axis(a, i, axis=1), i

    def floor(a):
        k, i = a.copy(), np.empty(a.shape, np.uint32)
        i[...] = pos
        return k, i

    return {
        "sort": lambda a: sk.sort(a),
        "sort_out": lambda a: sk.sort(a, out=(ko, io)),
        "argsort": lambda a: (None, sk.argsort(a)),
        "sort_keys": lambda a: (sk.sort_keys(a), None),
        "np_argsort_take": take,
        "np_argsort_take_stable": lambda a: take(a, "stable"),
        "np_argsort": lambda a: (None, np.argsort(-a, axis=1)),
        "np_sort": lambda a: (np.sort(a, axis=1), None),
        "floor": floor,
    }


def check(name, a, got, want):
    """Exits if a timed result is wrong."""
    k, i = got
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


def measure(rows_log, reps):
    import sortkernels as sk
    from netmodel import model

    rows = 1 << rows_log
    rng = np.random.default_rng(2024)
    shuffle = random.Random(7)
    results = {}
    for n in SIZES:
        a = rng.standard_normal((rows, n)).astype(np.float32)
        want = model(a)
        fns = methods(n, rows)
        samples = {name: [] for name in fns}
        order = list(fns)
        for rep in range(reps):
            shuffle.shuffle(order)
            for name in order:
                t = time.perf_counter()
                got = fns[name](a)
                samples[name].append((time.perf_counter() - t) * 1e9 / rows)
                if rep == 0:
                    check(name, a, got, want)
                del got
        results[str(n)] = {name: float(np.median(s)) for name, s in samples.items()}
        print(f"n = {n}: " + ", ".join(f"{name} {v:.1f}" for name, v in results[str(n)].items()),
              flush=True)
    return {
        "cpu": cpu_name(), "cores": os.cpu_count(), "python": platform.python_version(),
        "numpy": np.__version__, "sortkernels": sk.__version__, "target": sk.target(),
        "rows_log": rows_log, "reps": reps, "ns_per_row": results,
    }


def table(runs):
    """Rows of the methods, a column per n; the other runs' numpy rows and
    ours, marked with their numpy version, below this run's."""
    head = ["| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |",
            "|---|" + "---:|" * len(SIZES)]
    lines = []
    for r, run in enumerate(runs):
        for name in LABELS:
            if r and name == "floor":
                continue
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


def report(runs):
    main = runs[0]
    lines = [
        "# Python: sortkernels against numpy",
        "",
        f"Made by `python3 bench/pysort.py{' --quick' if main.get('quick') else ''}` "
        "from one run on "
        f"{main['cpu']} ({main['cores']} cores); Python {main['python']}, numpy "
        f"{main['numpy']}, sortkernels {main['sortkernels']}, path `{main['target']}`, "
        "one thread, our functions with their defaults (nan=\"raise\": the NaN check "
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
                  "virtual one shared with other work: the two runs' sortkernels rows, the "
                  "same code, show how far one figure may move between runs."]
    lines += [""] + table(runs) + [""] + [f"- {s}" for s in sentences(runs)] + [""]
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="2^12 rows, 3 repetitions: a smoke run")
    ap.add_argument("--out", default=str(HERE / "results" / "python.md"))
    ap.add_argument("--json", help="where the measurements go (default: --out as .json)")
    ap.add_argument("--report", help="no run: the report of these measurements")
    ap.add_argument("--compare", action="append", default=[],
                    help="measurements of another run to put beside")
    a = ap.parse_args()
    if a.report:
        run = json.loads(Path(a.report).read_text())
    else:
        run = measure(12 if a.quick else 20, 3 if a.quick else 7)
        run["quick"] = a.quick
        dest = Path(a.json or Path(a.out).with_suffix(".json"))
        dest.parent.mkdir(parents=True, exist_ok=True)
        dest.write_text(json.dumps(run, indent=1) + "\n")
    runs = [run] + [json.loads(Path(c).read_text()) for c in a.compare]
    text = report(runs)
    Path(a.out).parent.mkdir(parents=True, exist_ok=True)
    Path(a.out).write_text(text)
    print(text)


if __name__ == "__main__":
    main()
