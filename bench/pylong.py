#!/usr/bin/env python3
"""Times long rows and CSR rows of sortkernels against numpy and scipy, one thread.

Ascending (descending=False), numpy's kind="stable" order, in ns per key:

- rows of n = 64, 256, 1024 and 4096 keys, 2^24 keys in all, float32 and
  int64 (floats normal, integers uniform over the dtype; no NaN):
  sortkernels.argsort against np.argsort(a, axis=1, kind="stable"),
  sortkernels.sort_keys against np.sort(a, axis=1) (numpy's default kind);
- one row of 2^24 keys, the same methods;
- sortkernels.sort_csr_indices against scipy's m.sort_indices(), each on a
  copy of a CSR matrix of 2^20 rows whose lengths are Poisson of mean 4,
  16 and 64 (an index repeated within a row dropped: scipy leaves the
  order of such entries open), int32 indices shuffled within each row,
  float64 data; in ns per entry;
- sortkernels.argsort_segments on the same rows' indices as keys (the
  matrix's indptr as offsets) against np.argsort(kind="stable") of the
  same keys padded to rows of the longest segment's length (the padding
  made once, untimed), in ns per entry;
- the parts of ours, to name what bounds a missed goal: argsort and
  sort_keys with out= into arrays made and touched once (ours less the new
  arrays), and with --lib the C calls alone through ctypes into those
  arrays: sortkernels_segments as the package calls it (the rows as
  segments of one flat array; the CSR indices and data in place) and, for
  the rows, sortkernels_stable on the whole array.

Each figure is the median of the repetitions, all methods of a case taking
turns in a random order in each; the spread (the repetitions' interquartile
range over their median) is in the JSON and summed up in the report, as is
the load (uptime) before and after.  Every timed result is checked bit for
bit: positions against np.argsort(kind="stable"), keys against np.sort,
the CSR indices and data against scipy's sort_indices, its
has_sorted_indices set.  Writes the measurements as JSON and a Markdown
report made from them to bench/results/python-long.json and .md (or
--out); with --compare, the report puts another run (bench/numpy2 --long
makes one under numpy 2) beside this one.

    python3 bench/pylong.py [--quick] [--reps N] [--lib libsortkernels.so] [--out FILE.md]
    python3 bench/pylong.py --report RUN.json [--compare OTHER.json] [--out FILE.md]

Run it pinned to one CPU (taskset -c CPU), with the interpreter sortkernels
is installed for and scipy; with the default 3 repetitions it takes about 4
minutes, each more repetition about a minute more.
"""
import random
import sys
import time

import numpy as np

from pybench import (ASCENDING, KEYTYPE, OFFSETS64, POS64, address, bits, conditions, keys,
                     library, machine, main as command, pinned, spread, turns, uptime)

SIZES = (64, 256, 1024, 4096)
DTYPES = ("float32", "int64")
MEANS = (4, 16, 64)
# The columns of the CSR matrices: wide, so that few indices repeat in a row.
COLUMNS = 1 << 24
LABELS = {
    "argsort": "sortkernels.argsort",
    "np_argsort": "np.argsort(kind=\"stable\")",
    "sort_keys": "sortkernels.sort_keys",
    "np_sort": "np.sort (default kind)",
    "argsort_out": "argsort(out=...)",
    "sort_keys_out": "sort_keys(out=...)",
    "c_seg_argsort": "C call alone: sortkernels_segments, positions",
    "c_seg_sort_keys": "C call alone: sortkernels_segments, keys",
    "c_argsort": "C call alone: sortkernels_stable, positions",
    "c_sort_keys": "C call alone: sortkernels_stable, keys",
    "csr": "sortkernels.sort_csr_indices(m)",
    "scipy": "m.sort_indices() (scipy)",
    "c_csr": "C call alone: sortkernels_segments in place",
    "segs": "sortkernels.argsort_segments(k, offsets)",
    "np_padded": "np.argsort(kind=\"stable\") of the rows padded",
    "segs_out": "argsort_segments(out=...)",
    "c_segs": "C call alone: sortkernels_segments, positions",
}
# (ours, theirs, its out= form, the C call the package makes, the goal,
# what the goal is).
ROWGOALS = (
    ("argsort", "np_argsort", "argsort_out", "c_seg_argsort", 4,
     "`argsort` against `np.argsort(kind=\"stable\")`"),
    ("sort_keys", "np_sort", "sort_keys_out", "c_seg_sort_keys", 1,
     "`sort_keys` against `np.sort`"),
)
ONEGOAL = ("argsort", "np_argsort", "argsort_out", "c_seg_argsort", 1,
           "`argsort` of one row against `np.argsort(kind=\"stable\")`")
CSRGOAL = ("csr", "scipy", None, "c_csr", 8, "`sort_csr_indices` against `m.sort_indices()`")
SEGGOAL = ("segs", "np_padded", "segs_out", "c_segs", 8,
           "`argsort_segments` against numpy's stable argsort of the rows padded")
# The goals whose unit is an entry of ragged rows, not a key of equal rows.
ENTRIES = ("csr", "segs")


def rowmethods(a, lib):
    """The methods on the rows of a (2-D, or 1-D: one row)."""
    import sortkernels as sk

    n = a.shape[-1]
    count = a.size // n
    K, P = np.zeros_like(a), np.zeros(a.shape, np.intp)
    fns = {
        "argsort": lambda: (None, sk.argsort(a, descending=False)),
        "np_argsort": lambda: (None, np.argsort(a, axis=-1, kind="stable")),
        "sort_keys": lambda: (sk.sort_keys(a, descending=False), None),
        "np_sort": lambda: (np.sort(a, axis=-1), None),
        "argsort_out": lambda: (None, sk.argsort(a, descending=False, out=P)),
        "sort_keys_out": lambda: (sk.sort_keys(a, descending=False, out=K), None),
    }
    if lib is not None:
        t = KEYTYPE[str(a.dtype)]

        def c(ko, po):
            if lib.sortkernels_stable(t, address(a), address(ko), address(po), n, count,
                                      ASCENDING | POS64) != 0:
                sys.exit("FAIL: sortkernels_stable refused its arguments")
            return ko, po

        def seg(ko, po):
            # The rows as the package hands them on: segments of n keys, 64-bit offsets.
            offsets = np.arange(0, a.size + 1, n, dtype=np.uint64)
            if lib.sortkernels_segments(t, address(a), address(ko), address(po), None, None, 0,
                                        a.size, address(offsets), count,
                                        ASCENDING | POS64 | OFFSETS64) != 0:
                sys.exit("FAIL: sortkernels_segments refused its arguments")
            return ko, po

        fns.update({
            "c_seg_argsort": lambda: seg(None, P),
            "c_seg_sort_keys": lambda: seg(K, None),
            "c_argsort": lambda: c(None, P),
            "c_sort_keys": lambda: c(K, None),
        })
    return fns


def rowcheck(name, a, got, p, s):
    """Exits unless a timed result is numpy's stable order: positions p,
    keys s."""
    k, i = got
    ok = ((k is None or (np.array_equal(k, s) if name == "np_sort"
                         else np.array_equal(bits(k), bits(s))))
          and (i is None or (np.array_equal(i, p) and i.dtype == p.dtype)))
    if not ok:
        sys.exit(f"FAIL: {name} on {a.dtype}, n = {a.shape[-1]}: not numpy's stable order")


def rowcase(rng, dt, shape, reps, lib, shuffle):
    a = keys(rng, dt, shape)
    p = np.argsort(a, axis=-1, kind="stable")
    s = np.take_along_axis(a, p, axis=-1)
    return turns(rowmethods(a, lib), reps, shuffle,
                 lambda name, got: rowcheck(name, a, got, p, s), a.size)


def csrmatrix(rng, rows, mean):
    """rows of Poisson lengths of the mean, no index twice in a row, the
    indices of each row in a random order."""
    from scipy import sparse

    r = np.repeat(np.arange(rows, dtype=np.uint64), rng.poisson(mean, rows))
    # Row and column as one integer: unique drops the repeats and leaves
    # the entries in order; a random field between them shuffles each row.
    u = np.unique(r << np.uint64(24) | rng.integers(0, COLUMNS, r.size, dtype=np.uint64))
    row, col = u >> np.uint64(24), u & np.uint64(COLUMNS - 1)
    v = np.sort(row << np.uint64(44) | rng.integers(0, 1 << 20, u.size, dtype=np.uint64)
                << np.uint64(24) | col)
    indptr = np.zeros(rows + 1, np.int32)
    np.cumsum(np.bincount(row.astype(np.intp), minlength=rows), out=indptr[1:])
    m = sparse.csr_matrix((rng.standard_normal(u.size),
                           (v & np.uint64(COLUMNS - 1)).astype(np.int32), indptr),
                          shape=(rows, COLUMNS))
    if m.indices.dtype != np.int32 or m.indptr.dtype != np.int32:
        sys.exit("FAIL: scipy changed the index dtype")
    return m


def csrcopy(m):
    from scipy import sparse

    return sparse.csr_matrix((m.data.copy(), m.indices.copy(), m.indptr.copy()), shape=m.shape)


def csrcase(m, mean, reps, lib, shuffle):
    import sortkernels as sk

    want = csrcopy(m)
    want.sort_indices()
    ind, ptr = want.indices, want.indptr
    # scipy's result, checked on its own: each row's indices rising.
    inner = np.ones(ind.size, bool)
    inner[ptr[:-1][ptr[:-1] < ind.size]] = False
    if not np.all(ind[1:][inner[1:]] > ind[:-1][inner[1:]]):
        sys.exit("FAIL: scipy's sort_indices left a row out of order")

    def c(x):
        if lib.sortkernels_segments(KEYTYPE["int32"], address(x.indices), address(x.indices),
                                    None, address(x.data), address(x.data), x.data.itemsize,
                                    x.nnz, address(x.indptr), x.shape[0], ASCENDING) != 0:
            sys.exit("FAIL: sortkernels_segments refused its arguments")
        return x

    def check(name, x):
        # The property works the flag out from the indices when it is not
        # set; sort_indices and ours set it.
        flag = name == "c_csr" or vars(x).get("_has_sorted_indices") is True
        if not (flag and np.array_equal(x.indices, ind) and np.array_equal(x.indptr, ptr)
                and np.array_equal(bits(x.data), bits(want.data))):
            sys.exit(f"FAIL: {name}, mean {mean}: not scipy's sorted indices and data")

    fns = {"csr": lambda x: (sk.sort_csr_indices(x), x)[1],
           "scipy": lambda x: (x.sort_indices(), x)[1]}
    if lib is not None:
        fns["c_csr"] = c
    return turns(fns, reps, shuffle, check, m.nnz, lambda: csrcopy(m)), m.nnz


def segcase(m, mean, reps, lib, shuffle):
    """argsort_segments of the matrix's rows, its indices as keys, against
    numpy's stable argsort of the same rows padded to the longest with the
    largest int32, which sorts after every index."""
    import sortkernels as sk

    k, o = m.indices, m.indptr
    lens = np.diff(o)
    inside = np.arange(int(lens.max())) < lens[:, None]
    padded = np.full(inside.shape, np.iinfo(k.dtype).max, k.dtype)
    padded[inside] = k
    want = np.argsort(padded, axis=1, kind="stable")[inside]
    P = np.zeros(k.size, np.intp)

    def c():
        if lib.sortkernels_segments(KEYTYPE["int32"], address(k), None, address(P), None, None,
                                    0, k.size, address(o), len(lens),
                                    ASCENDING | POS64) != 0:
            sys.exit("FAIL: sortkernels_segments refused its arguments")
        return P

    def check(name, got):
        ok = (np.array_equal(got[inside], want) if name == "np_padded" else
              np.array_equal(got, want) and got.dtype == want.dtype)
        if not ok:
            sys.exit(f"FAIL: {name}, mean {mean}: not numpy's stable order of the segments")

    fns = {"segs": lambda: sk.argsort_segments(k, o, descending=False),
           "np_padded": lambda: np.argsort(padded, axis=1, kind="stable"),
           "segs_out": lambda: sk.argsort_segments(k, o, descending=False, out=P)}
    if lib is not None:
        fns["c_segs"] = c
    return turns(fns, reps, shuffle, check, k.size)


def timed(keys_log, rows_log, reps, lib, seed):
    rng = np.random.default_rng(seed)
    shuffle = random.Random(7)
    out = {"rows": {}, "row": {}, "csr": {}, "segs": {}, "nnz": {}}

    def show(what, samples):
        print(f"{what}: " + ", ".join(f"{k} {float(np.median(v)):.2f}"
                                      for k, v in samples.items()), flush=True)

    for dt in DTYPES:
        for n in SIZES:
            s = rowcase(rng, dt, ((1 << keys_log) // n, n), reps, lib, shuffle)
            out["rows"].setdefault(dt, {})[str(n)] = s
            show(f"{dt}, n = {n}", s)
        s = rowcase(rng, dt, (1 << keys_log,), reps, lib, shuffle)
        out["row"][dt] = s
        show(f"{dt}, one row", s)
    for mean in MEANS:
        m = csrmatrix(rng, 1 << rows_log, mean)
        s, nnz = csrcase(m, mean, reps, lib, shuffle)
        out["csr"][str(mean)], out["nnz"][str(mean)] = s, nnz
        show(f"CSR, mean {mean}", s)
        s = segcase(m, mean, reps, lib, shuffle)
        out["segs"][str(mean)] = s
        show(f"segments, mean {mean}", s)
        del m
    return out


def measure(keys_log, rows_log, reps, lib):
    import scipy

    run = {**machine(), "scipy": scipy.__version__, "keys_log": keys_log,
           "rows_log": rows_log, "reps": reps, "c_call": bool(lib), "pinned": pinned(),
           "load_before": uptime()}
    t = time.perf_counter()
    run["samples"] = timed(keys_log, rows_log, reps, library(lib), 2027)
    run["seconds"] = round(time.perf_counter() - t)
    run["load_after"] = uptime()
    return run


def cases(run):
    """(what, the case's samples, its goal) of every goal."""
    s = run["samples"]
    for g in ROWGOALS:
        for dt in DTYPES:
            for n in SIZES:
                yield f"{dt}, n = {n}", s["rows"][dt][str(n)], g
    for dt in DTYPES:
        yield f"{dt}, one row of 2^{run['keys_log']}", s["row"][dt], ONEGOAL
    for mean in MEANS:
        yield f"mean {mean} ({s['nnz'][str(mean)]} entries)", s["csr"][str(mean)], CSRGOAL
    # Runs made before the segments were timed have none.
    for mean in MEANS if "segs" in s else ():
        yield f"mean {mean} ({s['nnz'][str(mean)]} entries)", s["segs"][str(mean)], SEGGOAL


def med(samples, name):
    v = samples.get(name)
    return float(np.median(v)) if v else None


def bound(samples, goal, budget):
    """What ours takes, part by part, against the budget (ns a key) the goal
    leaves it."""
    ours, _, out, c, *_ = goal
    x, xo, cc = med(samples, ours), med(samples, out), med(samples, c)
    unit = "an entry" if ours in ENTRIES else "a key"
    if cc is None:
        if xo is None:
            return f"ours takes {x:.2f} ns {unit} (no C call timed: run with --lib)"
        return (f"into arrays made once (out=) it takes {xo:.2f} ns {unit}, the new arrays "
                f"{x - xo:+.2f} (no C call timed: run with --lib)")
    head = f"the C call alone takes {cc:.2f} ns {unit}"
    if ours not in ENTRIES:
        head += f" (sortkernels_stable on the same rows {med(samples, c.replace('_seg', '')):.2f})"
    head += (f", more than the {budget:.2f} the goal allows" if cc > budget else
             f", within the {budget:.2f} the goal allows: the Python layer takes the rest")
    if ours == "csr":
        return head + f"; the Python layer (checks of the matrix, the offsets) {x - cc:+.2f}"
    return head + f"; the Python layer {xo - cc:+.2f}, the new array {x - xo:+.2f}"


def goals(runs):
    lines = ["## The goals", "",
             "Speed-ups (their time over ours), of the medians and, after the slash, of the "
             "fastest repetitions; a goal is met when the medians' speed-up reaches it.", "",
             "| numpy | what | case | goal | measured | |", "|---|---|---|---:|---:|---|"]
    notes, met, total = [], 0, 0
    for run in runs:
        for case, s, g in cases(run):
            got = med(s, g[1]) / med(s, g[0])
            fast = min(s[g[1]]) / min(s[g[0]])
            ok = got >= g[4]
            met, total = met + ok, total + 1
            lines.append(f"| {run['numpy']} | {g[5]} | {case} | ≥ {g[4]}× | {got:.2f}× / "
                         f"{fast:.2f}× | {'met' if ok else 'missed'} |")
            if not ok:
                notes.append(f"{g[5]}, {case}, numpy {run['numpy']}: {got:.2f}× against "
                             f"{g[4]}×; " + bound(s, g, med(s, g[1]) / g[4]) + ".")
    return lines + ["", f"Met {met} of {total}.", ""] + [f"- Missed: {s}" for s in notes] + [""]


def table(title, cols, samples, unit):
    names = [k for k in LABELS if k in samples[0]]
    return [f"### {title}, ns per {unit}", "",
            "| method | " + " | ".join(cols) + " |", "|---|" + "---:|" * len(cols)] + [
        f"| {LABELS[k]} | " + " | ".join(f"{med(s, k):.2f}" for s in samples) + " |"
        for k in names] + [""]


def command_of(run):
    """The options the run was made with."""
    return ((" --quick" if run.get("quick") else "")
            + ("" if run["reps"] == 3 else f" --reps {run['reps']}")
            + (" --lib ..." if run.get("c_call") else ""))


def report(runs):
    main = runs[0]
    lines = [
        "# Python: long rows and CSR rows of sortkernels against numpy and scipy",
        "",
        f"Made by `python3 bench/pylong.py{command_of(main)}` on {main['cpu']} ({main['cores']} "
        "cores), one thread" + (", pinned to one CPU" if main.get("pinned") else "") + ". "
        f"Rows of n keys, 2^{main['keys_log']} keys in all, and one row of as many: floats "
        "normal, integers uniform over their dtype, no NaN; ascending, numpy's "
        f"kind=\"stable\" order. CSR matrices of 2^{main['rows_log']} rows of Poisson "
        f"lengths, 2^24 columns, an index repeated within a row dropped, int32 indices "
        "shuffled within each row, float64 data; each method on a fresh copy. Each figure "
        f"is the median of {main['reps']} repetitions, the methods of a case taking turns "
        "in a random order. Every timed result was checked bit for bit: positions against "
        "np.argsort(kind=\"stable\"), keys against np.sort, the CSR indices and data "
        "against scipy's sort_indices, its has_sorted_indices set. The segments are the "
        "CSR rows' indices as keys, against numpy's stable argsort of them padded to rows of "
        "the longest, which the padded positions are checked to equal.",
        "",
    ]
    for run in runs:
        s = [spread(v) for case in (*run["samples"]["rows"].values(), run["samples"]["row"],
                                    run["samples"]["csr"], run["samples"].get("segs", {}))
             for ms in case.values() for v in ms.values()]
        lines.append(f"- numpy {run['numpy']}, scipy {run['scipy']}: Python {run['python']}, "
                     f"sortkernels {run['sortkernels']}, path `{run['target']}`; "
                     + conditions(run, s))
    if len(runs) > 1:
        lines.append("- The numpy 2 run is in a Debian 13 root made by bench/numpy2 (its "
                     "sortkernels built there by its own compiler), run on the same CPU just "
                     "before this one.")
    lines += [""] + goals(runs)
    for run in runs:
        sm = run["samples"]
        for dt in DTYPES:
            lines += table(f"{dt}, numpy {run['numpy']}",
                           [f"n = {n}" for n in SIZES] + [f"one row of 2^{run['keys_log']}"],
                           [sm["rows"][dt][str(n)] for n in SIZES] + [sm["row"][dt]], "key")
        lines += table(f"CSR, scipy {run['scipy']}", [f"mean {m}" for m in MEANS],
                       [sm["csr"][str(m)] for m in MEANS], "entry")
        if "segs" in sm:
            lines += table(f"segments (the CSR rows' indices), numpy {run['numpy']}",
                           [f"mean {m}" for m in MEANS], [sm["segs"][str(m)] for m in MEANS],
                           "entry")
    return "\n".join(lines)


def run(a):
    r = measure(16 if a.quick else 24, 12 if a.quick else 20, a.reps, a.lib)
    r["quick"] = a.quick
    return r


LIB = ("--lib",), {"help": "the shared library, whose C calls are then timed alone"}
REPS = ("--reps",), {"type": int, "default": 3, "help": "repetitions of each method (3)"}

if __name__ == "__main__":
    command(__doc__, "python-long.md", "2^16 keys, 2^12 CSR rows, 3 repetitions: a smoke run",
            run, report, options=[LIB, REPS])
