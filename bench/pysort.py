#!/usr/bin/env python3
"""Times sortkernels.sort against numpy on rows of 4, 8 and 12 float32 keys.

For 2^12 and 2^20 rows of each size and the inputs random, sorted (already
descending), reverse (ascending) and ties (keys from {0, 1, 2}), in ns per
row:

- sortkernels.sort with 1 thread and with all cores (threads=0);
- sortkernels.sort_records in place, 1 thread: the kernels alone, with no
  gather, no scatter and no new arrays;
- new arrays (reference): a new float32 and a new uint32 array of the input's
  shape, the keys copied into both: the memory a sort into new arrays must
  take and write at least;
- np.argsort(-a, axis=1) with np.take_along_axis, -np.sort(-a, axis=1) and
  np.argsort(-a, axis=1, kind="stable") with np.take_along_axis (numpy runs
  one thread).

Each figure is the median of the repetitions, all methods taking turns in a
random order in each. Every timed result is checked: ours equal, bit for bit,
to the numpy model of the networks (python/tests/netmodel.py), numpy's
sorted in descending order and a permutation of the row. Writes a Markdown
table to bench/results/python.md (or the file given) and prints it.

    python3 bench/pysort.py [--quick] [--out FILE]

Run it with the interpreter sortkernels is installed for (see the README).
"""
import argparse
import os
import platform
import random
import sys
import time
from pathlib import Path

import numpy as np

import sortkernels as sk

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "python" / "tests"))
from netmodel import model  # noqa: E402

SIZES = (4, 8, 12)
PATTERNS = ("random", "sorted", "reverse", "ties")


def keys(pattern, rows, n, rng):
    if pattern == "ties":
        return rng.integers(0, 3, (rows, n)).astype(np.float32)
    a = rng.standard_normal((rows, n)).astype(np.float32)
    if pattern == "sorted":
        return -np.sort(-a, axis=1)
    if pattern == "reverse":
        return np.sort(a, axis=1)
    return a


def argsort_take(a, kind=None):
    i = np.argsort(-a, axis=1, kind=kind)
    return np.take_along_axis(a, i, axis=1), i


def new_arrays(a):
    k = np.empty_like(a)
    i = np.empty(a.shape, np.uint32)
    np.copyto(k, a)
    np.copyto(i.view(np.float32), a)
    return k, i


class Records:
    """sort_records on a fresh copy each time; the copy is not timed."""

    def __init__(self, a):
        self.base = np.empty(a.shape, sk.RECORD)
        self.base["v"] = a
        self.base["idx"] = np.arange(a.shape[1], dtype=np.uint32)
        self.recs = None

    def prepare(self):
        self.recs = self.base.copy()

    def __call__(self, a):
        sk.sort_records(self.recs, nan="keep")
        return self.recs["v"], self.recs["idx"]


def check_ours(a, got, want, what):
    k, i = got
    if not (np.array_equal(np.asarray(k).view(np.uint32), want[0].view(np.uint32))
            and np.array_equal(i, want[1])):
        sys.exit(f"FAIL: {what} differs from the model")


def check_numpy(a, got, what):
    k = got[0] if isinstance(got, tuple) else got
    if not np.all(k[:, :-1] >= k[:, 1:]):
        sys.exit(f"FAIL: {what} is not in descending order")
    if isinstance(got, tuple):
        i = got[1]
        perm = np.array_equal(np.sort(i, axis=1), np.broadcast_to(np.arange(a.shape[1]), i.shape))
        if not perm or not np.array_equal(np.take_along_axis(a, i, axis=1), k):
            sys.exit(f"FAIL: {what}: the indices are not the permutation of the keys")
    elif not np.array_equal(np.sort(k, axis=1), np.sort(a, axis=1)):
        sys.exit(f"FAIL: {what} is not a permutation of the row")


def timed(fn, a, number):
    t = time.perf_counter()
    for _ in range(number):
        r = fn(a)
    return (time.perf_counter() - t) / number, r


def cpu_name():
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if not line.strip():
                    break  # the first processor is enough
                k, _, v = line.partition(":")
                info[k.strip()] = v.strip()
    except OSError:
        return platform.processor() or platform.machine()
    return (f"{info.get('model name', '?')} (family {info.get('cpu family', '?')} "
            f"model {info.get('model', '?')})")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true",
                    help="few repetitions and 2^16 rows for the large size: a smoke run")
    ap.add_argument("--out", default=str(HERE / "results" / "python.md"))
    args = ap.parse_args()

    cores = os.cpu_count() or 1
    big = 16 if args.quick else 20
    reps = {12: 3 if args.quick else 15, big: 3 if args.quick else 11}
    methods = [
        ("sortkernels.sort, 1 thread", lambda a: sk.sort(a), "ours"),
        (f"sortkernels.sort, {cores} threads", lambda a: sk.sort(a, threads=0), "ours"),
        ("sort_records in place, 1 thread", None, "ours"),
        ("new arrays (reference)", new_arrays, "ref"),
        ("argsort + take_along_axis", argsort_take, "numpy"),
        ("-sort(-a)", lambda a: -np.sort(-a, axis=1), "numpy"),
        ("stable argsort + take", lambda a: argsort_take(a, "stable"), "numpy"),
    ]
    base = "argsort + take_along_axis"
    rng = np.random.default_rng(2024)
    shuffle = random.Random(7)
    results = {}  # (log2 rows, n, pattern, method) -> ns per row
    for lg in (12, big):
        rows = 1 << lg
        for n in SIZES:
            for pattern in PATTERNS:
                a = keys(pattern, rows, n, rng)
                want = model(a)
                recs = Records(a)
                fns = [(name, fn if fn else recs, kind) for name, fn, kind in methods]
                # Calls per sample: about 20 ms of the slowest method.
                number = max(1, int(0.02 / max(timed(fn, a, 1)[0] for _, fn, _ in fns
                                               if fn is not recs)))
                samples = {name: [] for name, _, _ in fns}
                for _ in range(reps[lg]):
                    shuffle.shuffle(fns)
                    for name, fn, kind in fns:
                        if fn is recs:
                            tot = 0.0
                            for _ in range(number):
                                recs.prepare()
                                t, r = timed(recs, a, 1)
                                tot += t
                            t = tot / number
                        else:
                            t, r = timed(fn, a, number)
                        samples[name].append(t * 1e9 / rows)
                        what = f"{name} on 2^{lg} x {n} {pattern}"
                        if kind == "ours":
                            check_ours(a, r, want, what)
                        elif kind == "numpy":
                            check_numpy(a, r, what)
                for name in samples:
                    results[lg, n, pattern, name] = float(np.median(samples[name]))
                print(f"2^{lg} rows x {n} {pattern}: " + ", ".join(
                    f"{name} {results[lg, n, pattern, name]:.1f}" for name, _, _ in methods),
                    flush=True)

    names = [name for name, _, _ in methods]
    lines = [
        "# Python: sortkernels against numpy",
        "",
        f"One run of `python3 bench/pysort.py{' --quick' if args.quick else ''}` on "
        f"{cpu_name()}, {cores} cores; Python {platform.python_version()}, "
        f"numpy {np.__version__}, sortkernels {sk.__version__}, path `{sk.target()}`. "
        f"\"{cores} threads\" is `threads=0`; numpy sorts on one thread. Each figure is "
        "the median of the repetitions "
        f"({reps[12]} at 2^12 rows, {reps[big]} at 2^{big}), in ns per row, all methods "
        "taking turns in a random order; in brackets the speed-up over "
        "`np.argsort(-a, axis=1)` + `np.take_along_axis`. Every result timed was "
        "checked: sortkernels' bit for bit against the numpy model of the networks, "
        "numpy's for order and permutation. `sort_records in place` is the kernels "
        "alone (no gather, scatter or new arrays); `new arrays` allocates a float32 "
        "and a uint32 array of the input's shape and copies the keys into both, the "
        "least a sort into new arrays must do.",
        "",
    ]
    lines += [f"## Random keys, 2^{big} rows", "",
              "| method | " + " | ".join(f"n = {n}" for n in SIZES) + " |",
              "|---|" + "---:|" * len(SIZES)]
    for name in names:
        cells = []
        for n in SIZES:
            v, ref = results[big, n, "random", name], results[big, n, "random", base]
            cells.append(f"{v:.1f}" if name == base else f"{v:.1f} ({ref / v:.1f}×)")
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines.append("")
    for lg in (12, big):
        lines += [f"## 2^{lg} rows", "",
                  "| n, input | " + " | ".join(names) + " |",
                  "|---|" + "---:|" * len(names)]
        for n in SIZES:
            for pattern in PATTERNS:
                ref = results[lg, n, pattern, base]
                cells = []
                for name in names:
                    v = results[lg, n, pattern, name]
                    cells.append(f"{v:.1f}" if name == base else f"{v:.1f} ({ref / v:.1f}×)")
                lines.append(f"| {n}, {pattern} | " + " | ".join(cells) + " |")
        lines.append("")
    lines += [f"## Goal: 10× argsort + take_along_axis on 2^{big} rows, 1 thread", ""]
    for n in SIZES:
        ratios = {p: results[big, n, p, base] / results[big, n, p, names[0]] for p in PATTERNS}
        worst = min(ratios, key=ratios.get)
        verdict = "met" if ratios["random"] >= 10 else "missed"
        lines.append(f"- n = {n}: {ratios['random']:.2f}× on random keys: {verdict}; "
                     f"on all four inputs at least {ratios[worst]:.2f}× ({worst})")
    lines.append("")
    text = "\n".join(lines)
    out = Path(args.out)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(text)
    print(text)


if __name__ == "__main__":
    main()
