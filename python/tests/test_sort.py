"""sortkernels against the numpy model of the networks, bit for bit, through
every entry point, layout, axis and order; the refusals, each leaving every
argument as it was."""
import functools
import importlib.metadata
import inspect
import itertools
import os
import pickle
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import sortkernels as sk
from netmodel import LISTED, NETS, model

# The lengths the library sorts: every one from 0 to MAXN.
SERVED = list(range(sk.MAXN + 1))
SIZES = [4, 8, 12]

# Keys that sort unusually, as bits: +-0, the smallest and largest
# denormals, the smallest normal, +-1, the largest finite, +-inf.
SPECIAL = np.array([0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007fffff,
                    0x807fffff, 0x00800000, 0x3f800000, 0xbf800000, 0x7f7fffff,
                    0xff7fffff, 0x7f800000, 0xff800000], dtype=np.uint32)
# Quiet and signalling NaNs of both signs, with payloads.
NANS = np.array([0x7fc00000, 0xffc00000, 0x7f800001, 0xff800001, 0x7fffffff,
                 0x7fa5a5a5], dtype=np.uint32)

# Equal keys come out in this order of their input positions (sortkernels.h).
TIES = {4: [3, 1, 2, 0], 8: [2, 0, 6, 4, 3, 1, 7, 5],
        12: [1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11]}


def bits(a):
    return np.asarray(a).view(np.uint32)


strided = np.lib.stride_tricks.as_strided


def pattern(name, rows, n, seed=1):
    """Keys of a named pattern, shape (rows, n), and whether NaNs are in."""
    rng = np.random.default_rng(seed)
    u = rng.integers(0, 2**32, size=(rows, n), dtype=np.uint32)
    if name == "bits":
        # Any patterns; a few rows get a NaN for sure.
        if n:
            u[::7, rng.integers(0, n)] = NANS[0]
        return u.view(np.float32), n > 0
    if name == "special":
        return SPECIAL[u % len(SPECIAL)].view(np.float32), False
    if name == "special+nan":
        pool = np.concatenate([SPECIAL, NANS])
        return pool[u % len(pool)].view(np.float32), True
    if name == "zeros":
        # +0.0 and -0.0: equal keys, told apart by their bits.
        return (u & 0x80000000).view(np.float32), False
    if name == "ties":
        return (u % 3).astype(np.float32), False
    f = rng.standard_normal((rows, n)).astype(np.float32)
    if name == "sorted":
        return -np.sort(-f, axis=1), False
    if name == "reverse":
        return np.sort(f, axis=1), False
    assert name == "normal"
    return f, False


PATTERNS = ["bits", "special", "special+nan", "zeros", "ties", "sorted", "reverse", "normal"]


def records_of(keys, idx):
    r = np.empty(keys.shape, sk.RECORD)
    r["v"], r["idx"] = keys, idx
    return r


def expected(keys, idx=None, axis=-1, descending=True):
    """What every entry point must give: the model's rows for the lengths it
    knows, else those of sortkernels_sort on records (sort_records, another
    path of the library); reversed for ascending order."""
    k = np.moveaxis(np.asarray(keys), axis, -1)
    n = k.shape[-1]
    i = (np.broadcast_to(np.arange(n, dtype=np.uint32), k.shape) if idx is None
         else np.moveaxis(np.asarray(idx), axis, -1))
    if n in NETS or n <= 1:
        wk, wi = model(k, i)
    else:
        r = records_of(k, i)
        sk.sort_records(r, nan="keep")
        wk, wi = r["v"].copy(), r["idx"].copy()
    if not descending:
        wk, wi = wk[..., ::-1], wi[..., ::-1]
    return (np.ascontiguousarray(np.moveaxis(wk, -1, axis)),
            np.ascontiguousarray(np.moveaxis(wi, -1, axis)))


def assert_same(got, want, keys, what=""):
    """got and want: arrays (or None, for an output not asked for); equal
    bit for bit."""
    for g, w, name in zip(got, want, ("keys", "idx")):
        if g is None:
            continue
        assert g.shape == w.shape, (what, name)
        bad = bits(g) != bits(w)
        if bad.any():
            at = tuple(np.argwhere(bad)[0])
            pytest.fail(f"{what}: {name} wrong at {at} of {int(bad.sum())}:\n"
                        f"  keys {bits(np.asarray(keys)).ravel()[:64].tolist()}\n"
                        f"  want {bits(w).ravel()[:64].tolist()}\n"
                        f"  got  {bits(g).ravel()[:64].tolist()}")


# Every entry point as one call: (keys, idx) in, (keys or None, idx or None)
# out; out: None (new arrays), "out" (the caller's arrays, made by like) or
# "inplace" (the inputs, which must then be the caller's to change).  The
# outputs made are of the dtype of keys and, for the second, of idx, or of
# pos (the positions: uint32 in the network order).
def call(entry, keys, idx=None, out=None, like=np.empty, *, stable, pos=None, **kw):
    pos = np.uint32 if not stable else pos or np.intp
    second = pos if idx is None or not stable else idx.dtype
    if entry == "sort":
        if out == "out":
            o = (like(keys.shape, keys.dtype), like(keys.shape, second))
        elif out == "inplace":
            o = (keys, idx)
        else:
            o = None
        got = sk.sort(keys, idx, out=o, stable=stable, **kw)
        if o is not None:
            assert got[0] is o[0] and got[1] is o[1]
        return got
    if entry == "argsort":
        o = like(keys.shape, pos) if out else None
        got = sk.argsort(keys, out=o, stable=stable, **kw)
        assert o is None or got is o
        return None, got
    assert entry == "sort_keys"
    o = like(keys.shape, keys.dtype) if out == "out" else keys if out == "inplace" else None
    got = sk.sort_keys(keys, out=o, stable=stable, **kw)
    assert o is None or got is o
    return got, None


# (entry point, idx given, out) for every form of call.
FORMS = [("sort", False, None), ("sort", True, None), ("sort", True, "out"),
         ("sort", True, "inplace"), ("argsort", False, None), ("argsort", False, "out"),
         ("sort_keys", False, None), ("sort_keys", False, "out"),
         ("sort_keys", False, "inplace")]
FORM_IDS = [f"{e}{'+idx' if i else ''}{'-' + o if o else ''}" for e, i, o in FORMS]


def test_model_sorts_every_01_input():
    # The model's tables are sorting networks (0-1 principle; up to 14
    # wires here, every length in the library's own proof), with the
    # documented order of equal keys.
    for n in [n for n in NETS if n <= 14]:
        ones = np.array(list(itertools.product([0, 1], repeat=n)), np.float32)
        k, i = model(ones)
        assert np.all(k[:, :-1] >= k[:, 1:]), n
        assert np.array_equal(np.take_along_axis(ones, i.astype(np.intp), 1), k)
        assert np.array_equal(np.sort(i, axis=1), np.broadcast_to(np.arange(n), i.shape))
        if n in TIES:
            assert model(np.zeros((1, n), np.float32))[1][0].tolist() == TIES[n]


@pytest.mark.skipif(not LISTED, reason="kernels/networks.h not at hand")
def test_listed_networks_are_the_models_own():
    # The tables of 4, 8, 12 written out in netmodel.py and those the
    # library runs, read from networks.h, are the same.
    for n in TIES:
        assert LISTED[n] == NETS[n], n  # NETS keeps its own tables of these


@pytest.mark.parametrize("n", SIZES)
def test_equal_keys_in_documented_order(n):
    k, i = sk.sort(np.full(n, -0.0, np.float32), stable=False)
    assert i.tolist() == TIES[n]
    assert bits(k).tolist() == [0x80000000] * n
    assert (sk.argsort(np.zeros(n, np.float32), descending=False, stable=False).tolist()
            == TIES[n][::-1])


@pytest.mark.parametrize("name", PATTERNS)
@pytest.mark.parametrize("n", SERVED)
def test_every_entry_point_matches_the_model(n, name):
    # 700 rows: for every n more than one block of the library and of the
    # extension's pieces, and not a whole number of them.
    keys, nans = pattern(name, 700, n)
    idx = np.random.default_rng(2).integers(0, 2**32, keys.shape, dtype=np.uint32)
    if n not in NETS and n > 1 and not nans:
        # No model here: the reference must at least sort, permuting records.
        wk, wi = expected(keys, idx)
        assert np.all(wk[:, :-1] >= wk[:, 1:])
        assert np.array_equal(np.sort(records_of(wk, wi), axis=1).view(np.uint64),
                              np.sort(records_of(keys, idx), axis=1).view(np.uint64))
    # Ascending is the descending result reversed, run by run.
    wants = {(w, True): expected(keys, idx if w else None) for w in (False, True)}
    for w in (False, True):
        wants[w, False] = tuple(a[..., ::-1] for a in wants[w, True])
    for (entry, withidx, out), desc in itertools.product(FORMS, (True, False)):
        k, i = keys.copy(), idx.copy() if withidx else None
        for nan in ["keep"] if nans else ["raise", "keep"]:
            got = call(entry, k.copy() if out == "inplace" else k,
                       None if i is None else i.copy() if out == "inplace" else i,
                       out, descending=desc, nan=nan, stable=False)
            assert_same(got, wants[withidx, desc], keys,
                        f"{entry} idx={withidx} out={out} descending={desc} nan={nan}")
        assert np.array_equal(bits(k), bits(keys))


@pytest.mark.parametrize("n", SERVED)
@pytest.mark.parametrize("shape", [(), (1,), (0,), (2, 0), (2, 3), (3, 1, 2), (1, 1, 1, 5)])
def test_shapes_and_axes(n, shape):
    keys, _ = pattern("special", int(np.prod(shape)), n, seed=len(shape))
    keys = keys.reshape(shape + (n,))
    for axis in range(-keys.ndim, keys.ndim):
        a = np.moveaxis(keys, -1, axis)
        if a.shape[axis] not in SERVED:
            continue
        for desc in (True, False):
            want = expected(a, axis=axis, descending=desc)
            assert_same(sk.sort(a, axis=axis, descending=desc, stable=False), want, a,
                        f"axis {axis}")
            assert_same((None, sk.argsort(a, axis=axis, descending=desc, stable=False)), want, a)
            assert_same((sk.sort_keys(a, axis=axis, descending=desc, stable=False), None), want, a)


# Views of a base array of shape (6, 20, n) whose runs are not laid out one
# after another: every entry point accepts any strides, in and out.
LAYOUTS = {
    "C": lambda a: a,
    "every other row": lambda a: a[:, ::2],
    "rows reversed": lambda a: a[::-1, ::-1],
    "keys reversed": lambda a: a[..., ::-1],
    "last axis strided": lambda a: np.ascontiguousarray(np.moveaxis(a, -1, 0)).transpose(1, 2, 0),
    "Fortran order": np.asfortranarray,
    "leading axes swapped": lambda a: a.transpose(1, 0, 2),
    "mixed": lambda a: a[::-2, 3::3, ::-1],
    "one row": lambda a: a[2, 5],
    "one row sliced": lambda a: a[2:3, 5:6],
    "unaligned": lambda a: np.frombuffer(bytearray(b"\0" + a.tobytes()), a.dtype,
                                         offset=1).reshape(a.shape),
}


def fortran_empty(shape, dtype):
    return np.empty(shape, dtype, order="F")


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("n", SIZES)
def test_layouts(n, layout):
    keys, _ = pattern("special+nan", 6 * 20, n, seed=3)
    idx = np.random.default_rng(4).integers(0, 2**32, keys.shape, dtype=np.uint32)
    view = LAYOUTS[layout]
    base_k, base_i = keys.reshape(6, 20, n), idx.reshape(6, 20, n)
    k, i = view(base_k), view(base_i)
    for axis in [a for a in range(k.ndim) if k.shape[a] in SERVED]:
        for (entry, withidx, out), desc in itertools.product(FORMS, (True, False)):
            # In place works on fresh views of the same layout.
            kk, ii = (view(base_k.copy()), view(base_i.copy())) if out == "inplace" else (k, i)
            if out == "inplace" and not kk.flags.writeable:
                continue
            want = expected(kk, ii if withidx else None, axis, desc)
            like = fortran_empty if axis % 2 else np.empty
            got = call(entry, kk, ii if withidx else None, out, like, axis=axis,
                       descending=desc, nan="keep", stable=False)
            assert_same(got, want, kk, f"{entry} idx={withidx} out={out} axis={axis}")
    # One argument contiguous, the other not.
    assert_same(sk.sort(np.ascontiguousarray(k), i, nan="keep", stable=False), expected(k, i), k)
    assert_same(sk.sort(k, np.ascontiguousarray(i), nan="keep", stable=False), expected(k, i), k)


@pytest.mark.parametrize("layout", ["contiguous", "strided"])
def test_threads_give_the_same_bytes(layout):
    # Rows enough for several threads (each takes at least 131072 keys), in
    # ranges that do not fall on piece ends or leading-axis ends.
    n = 8
    keys, _ = pattern("bits", 3 * 43691, n, seed=5)
    keys = keys.reshape(3, 43691, n)
    idx = np.random.default_rng(6).integers(0, 2**32, keys.shape, dtype=np.uint32)
    if layout == "strided":
        keys = np.moveaxis(keys, 0, 1)[::-1, :, ::-1]
        idx = np.moveaxis(idx, 0, 1)[:, ::-1]
    want, wanti = expected(keys), expected(keys, idx)
    for threads in (1, 2, 3, 0, 1000):
        assert_same(sk.sort(keys, nan="keep", threads=threads, stable=False), want, keys)
        assert_same(sk.sort(keys, idx, nan="keep", threads=threads, stable=False), wanti, keys)
    recs = records_of(keys, np.arange(n, dtype=np.uint32))
    for threads in (2, 0):
        r = recs.copy()
        sk.sort_records(r, nan="keep", threads=threads)
        assert_same((r["v"].copy(), r["idx"].copy()), want, keys)


# Views that take the runs off the C-contiguous path: keys reversed along
# both of the last axes, indices in Fortran order.
RANGE_VIEWS = {"contiguous": (lambda a: a, lambda a: a),
               "strided": (lambda a: a[:, ::-1, ::-1], np.asfortranarray)}


def several_ranges(name, layout, seed):
    """Keys and indices of a named pattern, in rows enough for several
    threads (each takes at least 131072 keys) in ranges that do not fall on
    piece ends or leading-axis ends; fresh copies of the same layout."""
    keys, _ = pattern(name, 3 * 43691, 8, seed=seed)
    keys = keys.reshape(3, 43691, 8)
    idx = np.random.default_rng(seed + 1).integers(0, 2**32, keys.shape, dtype=np.uint32)
    kv, iv = RANGE_VIEWS[layout]
    return lambda: (kv(keys.copy()), iv(idx.copy()))


# Any int >= 0 is a thread count, however large: the threads are capped by
# the rows, and the count never reaches the extension unbounded.
HUGE = [2**16, 2**16 + 1, 2**31, 2**32 + 1, 2**63, 2**64, 2**64 + 3, 10**30,
        np.uint64(2**64 - 1), np.int64(2**63 - 1)]


@pytest.mark.parametrize("threads", HUGE, ids=[repr(t) for t in HUGE])
def test_huge_thread_counts_give_the_bytes_of_one(threads):
    keys, idx = several_ranges("bits", "contiguous", 5)()
    want = sk.sort(keys, idx, nan="keep", threads=1, stable=False)
    assert_same(sk.sort(keys, idx, nan="keep", threads=threads, stable=False), want, keys)
    assert_same((sk.sort_keys(keys[:, ::-1], nan="keep", threads=threads, stable=False), None),
                sk.sort(keys[:, ::-1], nan="keep", stable=False), keys)
    recs = records_of(keys, idx)
    sk.sort_records(recs, nan="keep", threads=threads)
    assert_same((recs["v"].copy(), recs["idx"].copy()), want, keys)


@pytest.mark.parametrize("layout", ["contiguous", "strided"])
def test_in_place_on_ties_across_threads(layout):
    # Equal keys (+0.0 and -0.0) with distinct indices: a run sorted twice
    # in place, as by two threads whose ranges overlapped, or sorted from a
    # half-written copy, comes out permuted otherwise.
    fresh = several_ranges("zeros", layout, 14)
    keys, idx = fresh()
    want = expected(keys, idx)
    for threads in (1, 0, 2, 3, 7, 1000):
        k, i = fresh()
        assert sk.sort(k, i, out=(k, i), threads=threads, stable=False)[0] is k
        assert_same((k, i), want, keys, f"sort in place, threads={threads}")
        k, _ = fresh()
        sk.sort_keys(k, out=k, threads=threads, stable=False)
        assert_same((k, None), want, keys, f"sort_keys in place, threads={threads}")
        recs = records_of(keys, idx)
        sk.sort_records(recs, threads=threads)
        assert_same((recs["v"].copy(), recs["idx"].copy()), want, keys,
                    f"sort_records, threads={threads}")


@pytest.mark.parametrize("n", SERVED)
@pytest.mark.parametrize("shape", [(700,), (2, 3), (), (0,), (2, 0)])
def test_sort_records_in_place(n, shape):
    keys, _ = pattern("special+nan", int(np.prod(shape)), n, seed=6)
    keys = keys.reshape(shape + (n,))
    idx = np.random.default_rng(7).integers(0, 2**32, keys.shape, dtype=np.uint32)
    for desc in (True, False):
        recs = records_of(keys, idx)
        where = recs.__array_interface__["data"][0]
        assert sk.sort_records(recs, descending=desc, nan="keep") is None
        assert recs.__array_interface__["data"][0] == where
        if n in NETS or n <= 1:
            want = model(keys, idx)
        else:
            want = sk.sort(keys, idx, nan="keep", stable=False)  # the other path of the library
        if not desc:
            want = tuple(w[..., ::-1] for w in want)
        assert_same((recs["v"].copy(), recs["idx"].copy()), want, keys)


# Run in a fresh process: the path is chosen at the first sort.
CHILD = """
import sys, numpy as np, sortkernels as sk
keys = dict(np.load(sys.argv[1]))
out = {}
for n, k in keys.items():
    for t in (1, 0):
        out[f"{n}-{t}-keys"], out[f"{n}-{t}-idx"] = sk.sort(k, nan="keep", threads=t, stable=False)
np.savez(sys.argv[2], **out)
print(sk.target())
"""

PATHS = ("avx512", "avx2", "sse2", "neon", "scalar")


@functools.lru_cache(maxsize=None)
def path_inputs():
    # Rows enough for the wide vectors and for several threads, with tails;
    # with what they must give.
    keys = {str(n): pattern("special+nan", 131072 // max(n, 1) * 3 + 5, n, seed=n)[0]
            for n in SERVED}
    return keys, {n: expected(k) for n, k in keys.items()}


@pytest.mark.parametrize("cap", PATHS[:2] + (None,))
def test_every_path_gives_the_same_bytes(cap, tmp_path):
    keys, want = path_inputs()
    np.savez(tmp_path / "in.npz", **keys)
    env = {k: v for k, v in os.environ.items() if k != "SORTKERNELS_TARGET"}
    if cap:
        env["SORTKERNELS_TARGET"] = cap
    run = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "in.npz"),
                          str(tmp_path / "out.npz")], env=env, capture_output=True,
                         text=True, check=True)
    target = run.stdout.strip()
    assert target in PATHS
    if cap == "sse2" and sk.target() in ("avx512", "avx2", "sse2"):
        assert target == "sse2"
    got = np.load(tmp_path / "out.npz")
    for n, k in keys.items():
        for t in (1, 0):
            assert_same((got[f"{n}-{t}-keys"], got[f"{n}-{t}-idx"]), want[n], k, n)


# The cap set by the process itself, after the import and before its first
# sort (which chooses the path): os.environ reaches the C library's getenv.
SELF_CAP_CHILD = """
import os, sys, numpy as np, sortkernels as sk
if sys.argv[1]:
    os.environ["SORTKERNELS_TARGET"] = sys.argv[1]
keys = np.load(sys.argv[2])
k, i = sk.sort(keys, nan="keep", stable=False)
np.savez(sys.argv[3], keys=k, idx=i)
print(sk.target())
"""


@pytest.mark.skipif(sk.target() not in ("avx512", "avx2", "sse2"), reason="one path only off x86")
def test_cap_set_in_the_process_before_its_first_sort(tmp_path):
    keys, _ = pattern("special+nan", 4099, 8, seed=13)
    np.save(tmp_path / "in.npy", keys)
    env = {k: v for k, v in os.environ.items() if k != "SORTKERNELS_TARGET"}
    targets = {}
    for cap in ("sse2", ""):
        run = subprocess.run([sys.executable, "-c", SELF_CAP_CHILD, cap,
                              str(tmp_path / "in.npy"), str(tmp_path / "out.npz")],
                             env=env, capture_output=True, text=True, check=True)
        targets[cap] = run.stdout.strip()
        got = np.load(tmp_path / "out.npz")
        assert_same((got["keys"], got["idx"]), expected(keys), keys, f"cap {cap!r}")
    # Uncapped, the best path: avx512 or avx2 where the CPU has it, and then
    # the cap is seen to take effect.
    assert targets == {"sse2": "sse2", "": targets[""]}
    assert targets[""] in ("avx512", "avx2", "sse2")


# threads=0 in a process allowed two CPUs: while the sort runs (the GIL
# released), a thread counting the process's threads in /proc sees one more
# than before the sort: the calling thread and one other sort.
AFFINITY_CHILD = """
import os, sys, threading, numpy as np, sortkernels as sk
os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[:2]))
assert sk._threads(0) == 2, sk._threads(0)
keys = np.random.default_rng(1).standard_normal((1 << 21, 8)).astype(np.float32)
tasks = lambda: len(os.listdir("/proc/self/task"))
most, done = [0], threading.Event()
def count():
    while not done.is_set():
        most[0] = max(most[0], tasks())
t = threading.Thread(target=count)
t.start()
idle = tasks()  # this thread, the counting thread and any of numpy's
for _ in range(5):
    sk.sort(keys, threads=0, stable=False)
done.set()
t.join()
print(most[0] - idle)
"""


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 3
                    or not os.path.isdir("/proc/self/task"),
                    reason="needs sched_setaffinity, /proc and at least 3 CPUs")
def test_threads_0_is_the_cpus_the_process_may_use():
    run = subprocess.run([sys.executable, "-c", AFFINITY_CHILD], capture_output=True,
                         text=True, check=True)
    assert int(run.stdout) == 1, run.stdout


# The GIL released: while a long sort runs on one thread, another Python
# thread sees the output half written (the first run sorted, the last not
# yet), which it cannot while the sort holds the GIL.
GIL_CALLS = {
    "sort": lambda k, o: sk.sort(k, out=(o, np.empty(k.shape, np.uint32)), nan="keep",
                                 stable=False),
    "argsort": lambda k, o: sk.argsort(k, out=o.view(np.uint32), nan="keep", stable=False),
    "sort_keys": lambda k, o: sk.sort_keys(k, out=o, nan="keep", stable=False),
    "sort_keys strided": lambda k, o: sk.sort_keys(k, out=o, axis=0, nan="keep", stable=False),
}


@pytest.mark.parametrize("entry", list(GIL_CALLS) + ["sort_records"])
def test_gil_released_while_sorting(entry):
    rows, n = 1 << 21, 8
    keys = np.tile(np.arange(n, dtype=np.float32), (rows, 1))  # each run ascending
    if entry == "sort_keys strided":
        keys = np.ascontiguousarray(keys.T)
    out = np.full(keys.shape, -1, np.float32)
    recs = records_of(keys, 0)
    first, last = (out[:, 0], out[:, -1]) if entry.endswith("strided") else (out[0], out[-1])
    if entry == "sort_records":
        first, last = recs["v"][0], recs["v"][-1]
    untouched = first.copy(), last.copy()
    seen, stop = [], threading.Event()

    def watch():
        while not stop.is_set():
            if (not np.array_equal(first, untouched[0])
                    and np.array_equal(last, untouched[1])):
                seen.append(True)
                return

    t = threading.Thread(target=watch)
    t.start()
    try:
        for _ in range(3):
            if entry == "sort_records":
                recs = records_of(keys, 0)
                first, last = recs["v"][0], recs["v"][-1]
                sk.sort_records(recs, nan="keep")
            else:
                out[...] = -1
                GIL_CALLS[entry](keys, out)
            if seen:
                break
    finally:
        stop.set()
        t.join()
    assert seen, "no other thread ran while the kernels sorted"


# The GIL released for the look for NaNs that comes before writing into the
# caller's arrays, here the whole call, the NaN being in the last run.  A
# thread that gives the GIL up at every step, in a process whose threads
# are never made to give it up (a switch interval of minutes), steps while
# the call runs only when the call lets the GIL go: many steps while the
# look runs (30 to 300 on two cores of an idle machine), two or so at the
# release for the sort that the NaN then skips, more on a busy machine.  A
# busy machine may also give the thread no core during one look, so it is
# tried again, and ten steps tell the two apart.
NAN_LOOK_CALLS = {
    "sort out": lambda k, r: sk.sort(k, out=(np.empty_like(k), np.empty(k.shape, np.uint32)),
                                     stable=False),
    "sort_keys in place": lambda k, r: sk.sort_keys(k, out=k, stable=False),
    "sort_keys out, strided": lambda k, r: sk.sort_keys(k[:, ::-1], out=np.empty_like(k),
                                                        stable=False),
    "sort_records": lambda k, r: sk.sort_records(r),
}


@pytest.mark.parametrize("entry", NAN_LOOK_CALLS)
def test_gil_released_while_looking_for_nans(entry):
    keys = np.ones((1 << 20, 8), np.float32)
    keys[-1, -1] = np.nan
    recs = records_of(keys, 0) if entry == "sort_records" else None
    count, stop = [0], threading.Event()

    def step():
        while not stop.is_set():
            count[0] += 1
            time.sleep(0)  # gives the GIL up

    interval = sys.getswitchinterval()
    sys.setswitchinterval(300)
    t = threading.Thread(target=step)
    t.start()
    ran = []
    try:
        while count[0] == 0:
            time.sleep(0.001)
        for _ in range(10):
            before = count[0]
            with pytest.raises(ValueError, match="holds a NaN key; nothing was written"):
                NAN_LOOK_CALLS[entry](keys, recs)
            ran.append(count[0] - before)
            if ran[-1] >= 10:
                break
    finally:
        stop.set()
        sys.setswitchinterval(interval)
        t.join()
    assert ran[-1] >= 10, f"another thread hardly ran while NaNs were looked for: {ran} steps"


# A thread with the smallest stack threading allows sorts, every entry
# point and layout, in a child process: a stack overflow kills the process.
SMALL_STACK_CHILD = """
import sys, threading, numpy as np, sortkernels as sk
keys = dict(np.load(sys.argv[1]))
out = {}
def work():
    for n, k in keys.items():
        out[n + "-keys"], out[n + "-idx"] = sk.sort(k, nan="keep", stable=False)
        out[n + "-strided"] = sk.sort_keys(k[::-1, ::-1], nan="keep", stable=False)
        out[n + "-argsort"] = sk.argsort(k, nan="keep", stable=False)
        r = np.empty(k.shape, sk.RECORD)
        r["v"], r["idx"] = k, 0
        sk.sort_records(r, nan="keep")
        out[n + "-records"] = r["v"]
threading.stack_size(32768)
t = threading.Thread(target=work)
t.start()
t.join()
np.savez(sys.argv[2], **out)
"""


def test_sorts_on_a_thread_of_a_small_stack(tmp_path):
    keys = {str(n): pattern("special+nan", 1000, n, seed=n)[0] for n in (1, 4, 8, 12, 17, 32)}
    np.savez(tmp_path / "in.npz", **keys)
    run = subprocess.run([sys.executable, "-c", SMALL_STACK_CHILD, str(tmp_path / "in.npz"),
                          str(tmp_path / "out.npz")], capture_output=True, text=True)
    assert run.returncode == 0, f"status {run.returncode}: {run.stderr[-2000:]}"
    got = np.load(tmp_path / "out.npz")
    for n, k in keys.items():
        want = expected(k)
        assert_same((got[n + "-keys"], got[n + "-idx"]), want, k, n)
        assert_same((got[n + "-strided"], None), expected(k[::-1, ::-1]), k, n)
        assert_same((None, got[n + "-argsort"]), want, k, n)
        assert_same((got[n + "-records"], None), want, k, n)


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


@pytest.mark.skipif(not os.path.isfile(README), reason="README.md not at hand")
def test_readme_example_prints_what_it_shows():
    with open(README) as f:
        text = f.read().split("\n## Python\n", 1)[1]
    code, shown = re.search(r"```python\n(.*?)```\n\nprints\n\n```\n(.*?)```", text,
                            re.S).groups()
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         check=True)
    assert run.stdout == shown


def test_target_names_a_path():
    assert sk.target() in PATHS


def test_version_and_metadata():
    # The extension takes the version from CMake's config header, the
    # package metadata from CMakeLists.txt: both are the CMake version.
    assert sk.__version__ == importlib.metadata.version("sortkernels")
    assert all(p.isdigit() for p in sk.__version__.split("."))
    assert sk.MAXN == 32
    summary = importlib.metadata.metadata("sortkernels")["Summary"]
    assert "32" in summary and "NEON" in summary


def test_typed():
    # The marker is installed, and every public function is annotated.
    assert os.path.isfile(os.path.join(os.path.dirname(sk.__file__), "py.typed"))
    for name in sk.__all__:
        f = getattr(sk, name)
        if callable(f) and not isinstance(f, np.dtype):
            sig = inspect.signature(f)
            assert sig.return_annotation is not inspect.Signature.empty, name
            assert all(p.annotation is not p.empty for p in sig.parameters.values()), name
            assert "Parameters\n" in f.__doc__ or name == "target", name


# Bad calls: each must raise, with a message giving the expected form, and
# leave every argument unchanged.  Common to sort, argsort and sort_keys.
K4 = np.arange(16, dtype=np.float32).reshape(4, 4)
U4 = np.zeros((4, 4), np.uint32)
MASKED = np.ma.masked_array(K4, mask=K4 > 10)
ARG_ERRORS = [
    ("float64", K4.astype(np.float64), {}, TypeError, "float32"),
    ("int32", K4.astype(np.int32), {}, TypeError, "float32"),
    ("float16", K4.astype(np.float16), {}, TypeError, "float32"),
    ("big-endian", K4.astype(">f4"), {}, TypeError, "float32"),
    ("other byte order", K4.astype(K4.dtype.newbyteorder()), {}, TypeError,
     r"float32 array; got dtype .f4 \(\w+-endian, not this machine's byte order\)"),
    ("list", [1.0, 2.0, 3.0, 4.0], {}, TypeError, "float32"),
    ("records", np.zeros((2, 4), sk.RECORD), {}, TypeError, "float32"),
    ("masked", MASKED, {}, TypeError, "masked"),
    ("n = 33", np.zeros((2, 33), np.float32), {}, ValueError, "up to 32 keys"),
    ("n = 33 on axis 0", np.zeros((33, 2), np.float32), {"axis": 0}, ValueError, "up to 32"),
    ("0-d", np.float32(1), {}, ValueError, "at least one axis"),
    ("axis 2 of 2", K4, {"axis": 2}, sk._AxisError, "out of bounds"),
    ("axis -3 of 2", K4, {"axis": -3}, ValueError, "out of bounds"),
    ("axis float", K4, {"axis": 1.0}, TypeError, "axis must be an int"),
    ("axis None", K4, {"axis": None}, TypeError, "axis must be an int"),
    ("descending str", K4, {"descending": "yes"}, TypeError, "True or False"),
    ("descending int", K4, {"descending": 1}, TypeError, "True or False"),
    ("descending None", K4, {"descending": None}, TypeError, "True or False"),
    ("nan other", K4, {"nan": "ignore"}, ValueError, "'raise' or 'keep'"),
    ("nan None", K4, {"nan": None}, ValueError, "'raise' or 'keep'"),
    ("nan bool", K4, {"nan": True}, ValueError, "'raise' or 'keep'"),
    ("threads < 0", K4, {"threads": -1}, ValueError, ">= 0"),
    ("threads float", K4, {"threads": 1.5}, TypeError, "int >= 0"),
    ("threads str", K4, {"threads": "2"}, TypeError, "int >= 0"),
    ("threads bool", K4, {"threads": True}, TypeError, "int >= 0"),
    ("threads None", K4, {"threads": None}, TypeError, "int >= 0"),
]
# The network order's refusals: float32 keys and uint32 idx alone.
ENTRIES = {name: functools.partial(f, stable=False)
           for name, f in [("sort", sk.sort), ("argsort", sk.argsort),
                           ("sort_keys", sk.sort_keys)]}


def frozen(a):
    return None if a is None else np.array(a, copy=True, subok=True)


def samebytes(a, b):
    """Whether a and b hold the same bytes: a plain bool, which pytest
    reports as it is, where a failed == of two long bytes objects has it
    diff them for many minutes."""
    return np.asarray(a).tobytes() == np.asarray(b).tobytes()


def unchanged(a, b):
    if isinstance(a, np.ma.MaskedArray):
        return (samebytes(a.data, b.data)
                and np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b)))
    return samebytes(a, b)


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("keys, kwargs, exc, match", [c[1:] for c in ARG_ERRORS],
                         ids=[c[0] for c in ARG_ERRORS])
def test_refusals(entry, keys, kwargs, exc, match):
    before = frozen(keys)
    with pytest.raises(exc, match=match):
        ENTRIES[entry](keys, **kwargs)
    assert unchanged(keys, before)


def readonly(a):
    a.setflags(write=False)
    return a


# out= and idx refused: (name, entry, keys, idx, out, exc, match); the
# arrays are made fresh per case, views of one buffer where they overlap.
def out_errors():
    buf = np.arange(64, dtype=np.float32)
    k = buf[:16].reshape(4, 4)
    alias_u = buf.view(np.uint32)
    return [
        ("idx int64", "sort", K4.copy(), U4.astype(np.int64), None, TypeError, "uint32"),
        ("idx int32", "sort", K4.copy(), U4.astype(np.int32), None, TypeError, "uint32"),
        ("idx big-endian", "sort", K4.copy(), U4.astype(">u4"), None, TypeError, "uint32"),
        ("idx shape", "sort", K4.copy(), np.zeros((2, 8), np.uint32), None, ValueError,
         "shape of keys"),
        ("idx broadcast", "sort", K4.copy(), U4[0], None, ValueError, "shape of keys"),
        ("idx masked", "sort", K4.copy(), np.ma.masked_array(U4), None, TypeError, "masked"),
        ("out not a tuple", "sort", K4.copy(), None, [K4.copy(), U4.copy()], TypeError,
         "tuple"),
        ("out one array", "sort", K4.copy(), None, (K4.copy(),), TypeError, "tuple"),
        ("out keys float64", "sort", K4.copy(), None, (K4.astype(np.float64), U4.copy()),
         TypeError, "float32"),
        ("out idx int32", "sort", K4.copy(), None, (K4.copy(), U4.astype(np.int32)),
         TypeError, "uint32"),
        ("out shape", "sort", K4.copy(), None, (K4.copy().T[:2], U4.copy()), ValueError,
         "shape of keys"),
        ("out read-only", "sort", K4.copy(), None, (readonly(K4.copy()), U4.copy()),
         ValueError, "read-only"),
        ("out masked", "sort", K4.copy(), None, (np.ma.masked_array(K4.copy()), U4.copy()),
         TypeError, "masked"),
        ("out list", "sort", K4.copy(), None, (K4.tolist(), U4.copy()), TypeError,
         "numpy array"),
        ("out stride 0", "sort", K4.copy(), None,
         (strided(np.zeros(4, np.float32), (4, 4), (0, 4)),
          U4.copy()), ValueError, "more than once"),
        ("out rows overlap", "sort", K4.copy(), None,
         (strided(np.zeros(8, np.float32), (4, 4), (4, 4)), U4.copy()), ValueError,
         "more than once"),
        ("idx out elements half overlap", "sort", K4.copy(), None,
         (K4.copy(), strided(np.zeros(16, np.uint32), (4, 4), (16, 2))), ValueError,
         "more than once"),
        ("argsort out rows overlap", "argsort", K4.copy(), None,
         strided(np.zeros(8, np.uint32), (4, 4), (8, 4)), ValueError, "more than once"),
        ("keys out shifted by one", "sort", k, None, (buf[1:17].reshape(4, 4), U4.copy()),
         ValueError, "not exactly keys"),
        ("keys out is keys transposed", "sort", k, None, (k.T, U4.copy()), ValueError,
         "not exactly keys"),
        ("idx out is keys", "sort", k, None, (buf[16:32].reshape(4, 4), k.view(np.uint32)),
         ValueError, r"out\[1\] \(idx\) overlaps keys"),
        ("keys out in idx", "sort", k, alias_u[16:32].reshape(4, 4),
         (buf[16:32].reshape(4, 4), U4.copy()), ValueError, "overlaps idx"),
        ("outs overlap", "sort", k, None,
         (buf[32:48].reshape(4, 4), alias_u[40:56].reshape(4, 4)), ValueError,
         "overlaps out"),
        ("argsort out float32", "argsort", K4.copy(), None, K4.copy(), TypeError, "uint32"),
        ("argsort out is keys", "argsort", k, None, k.view(np.uint32), ValueError,
         "overlaps keys"),
        ("argsort out read-only", "argsort", K4.copy(), None, readonly(U4.copy()),
         ValueError, "read-only"),
        ("argsort out masked", "argsort", K4.copy(), None, np.ma.masked_array(U4.copy()),
         TypeError, "masked"),
        ("sort_keys out uint32", "sort_keys", K4.copy(), None, U4.copy(), TypeError,
         "float32"),
        ("sort_keys out reversed keys", "sort_keys", k, None, k[::-1], ValueError,
         "not exactly keys"),
        ("sort_keys out shape", "sort_keys", K4.copy(), None, np.zeros(16, np.float32),
         ValueError, "shape of keys"),
    ]


OUT_ERRORS = out_errors()


def test_out_in_a_layout_of_its_own_is_sorted_into():
    # Rows 12 bytes apart, elements 8: the rows interleave without sharing a
    # byte (offsets 0, 8, 16 and 12, 20, 28), so the outputs are taken.
    keys = np.random.default_rng(5).standard_normal((2, 3)).astype(np.float32)
    want_k, want_i = sk.sort(keys, stable=False)
    ko = strided(np.zeros(8, np.float32), (2, 3), (12, 8))
    io = strided(np.zeros(8, np.uint32), (2, 3), (12, 8))
    assert sk.sort(keys, out=(ko, io), stable=False)[0] is ko
    assert np.array_equal(bits(ko), bits(want_k)) and np.array_equal(io, want_i)
    ko2 = strided(np.zeros(8, np.float32), (2, 3), (12, 8))
    assert np.array_equal(bits(sk.sort_keys(keys, out=ko2, stable=False)), bits(want_k))


@pytest.mark.parametrize("i", range(len(OUT_ERRORS)), ids=[c[0] for c in OUT_ERRORS])
def test_out_and_idx_refusals(i):
    _, entry, keys, idx, out, exc, match = out_errors()[i]
    args = [keys] + ([idx] if entry == "sort" else [])
    kw = {} if out is None else {"out": out}
    everything = args + ([] if out is None else list(out) if isinstance(out, (tuple, list))
                         else [out])
    everything = [a for a in everything if a is not None]
    before = [frozen(a) for a in everything]
    with pytest.raises(exc, match=match):
        ENTRIES[entry](*args, **kw)
    for a, b in zip(everything, before):
        assert unchanged(a, b)


def unpickled(a):
    return pickle.loads(pickle.dumps(a))


# Arrays whose dtype is the right one but another object of it: what every
# multiprocessing worker and Dask's process scheduler hands over.
EQUIVALENT_DTYPES = {
    "unpickled": unpickled,
    "byte order '='": lambda a: a.copy().view(a.dtype.newbyteorder("=")),
    "dtype with metadata": lambda a: a.copy().view(np.dtype(a.dtype, metadata={"unit": "m"})),
}


@pytest.mark.parametrize("how", EQUIVALENT_DTYPES)
def test_equivalent_dtypes_are_taken(how):
    same = EQUIVALENT_DTYPES[how]
    keys, _ = pattern("special", 50, 8, seed=11)
    keys = keys.reshape(5, 10, 8)
    idx = np.random.default_rng(12).integers(0, 2**32, keys.shape, dtype=np.uint32)
    want, wantpos = expected(keys, idx), expected(keys)
    k, i = same(keys), same(idx)
    assert k.dtype is not np.dtype(np.float32) and i.dtype is not np.dtype(np.uint32)
    assert_same(sk.sort(k, i, stable=False), want, keys, "sort")
    assert_same(sk.sort(k[:, ::-1], i[:, ::-1], stable=False),
                expected(keys[:, ::-1], idx[:, ::-1]), keys)
    assert_same((None, sk.argsort(k, stable=False)), wantpos, keys, "argsort")
    assert_same((sk.sort_keys(k, stable=False), None), wantpos, keys, "sort_keys")
    ko, io = same(np.zeros_like(keys)), same(np.zeros_like(idx))
    assert sk.sort(keys, idx, out=(ko, io), stable=False)[0] is ko
    assert_same((ko, io), want, keys, "out=")
    assert sk.argsort(keys, out=io, stable=False) is io
    assert sk.sort_keys(keys, out=ko, stable=False) is ko
    assert_same((ko, io), wantpos, keys, "argsort and sort_keys out=")
    sk.sort(k, i, out=(k, i), stable=False)
    assert_same((k, i), want, keys, "in place")
    r = same(records_of(keys, idx))
    sk.sort_records(r)
    assert_same((r["v"].copy(), r["idx"].copy()), want, keys, "sort_records")


def test_extension_refuses_the_other_byte_order():
    # Under the package's own checks: the extension itself reads no bytes
    # of a dtype that is not float32 or uint32 in this machine's order.
    k, u = np.ones((2, 4), np.float32), np.zeros((2, 4), np.uint32)
    args = {"keys": k, "idx": u, "keys_out": np.empty_like(k), "idx_out": np.empty_like(u)}
    for name in args:
        bad = dict(args)
        bad[name] = args[name].astype(args[name].dtype.newbyteorder())
        with pytest.raises(TypeError, match=f"{name} has the wrong dtype"):
            sk._core.sort(*bad.values(), True, False, False, 1)
    sk._core.sort(*args.values(), True, False, False, 1)  # the same, all native


def test_outputs_sharing_a_buffer_but_no_element_are_accepted():
    buf = np.zeros(64, np.float32)
    keys = np.arange(16, dtype=np.float32).reshape(4, 4)
    ko, io = buf[0::2].reshape(8, 4)[:4], buf.view(np.uint32)[1::2].reshape(8, 4)[:4]
    assert_same(sk.sort(keys, out=(ko, io), stable=False), expected(keys), keys)


def test_sort_records_refuses_masked():
    r = np.ma.masked_array(records_of(K4, U4), mask=False)
    before = frozen(r)
    with pytest.raises(TypeError, match="masked"):
        sk.sort_records(r)
    assert unchanged(r, before)


def filled(shape, dtype=sk.RECORD):
    """An array of random bytes: a sort that ran anyway would show."""
    dtype = np.dtype(dtype)
    size = int(np.prod(shape)) * dtype.itemsize
    raw = np.random.default_rng(9).integers(0, 256, size, dtype=np.uint8)
    # No NaN keys in the way of the other checks.
    a = raw.view(dtype).reshape(shape)
    return a


def fields(names, formats, offsets=(0, 4), itemsize=8):
    return np.dtype({"names": names, "formats": formats, "offsets": list(offsets),
                     "itemsize": itemsize})


OTHER = "<" if sys.byteorder == "big" else ">"
RECORD_ERRORS = [
    ("field name", fields(["key", "idx"], ["=f4", "=u4"]), TypeError),
    ("second field name", fields(["v", "i"], ["=f4", "=u4"]), TypeError),
    ("v float64", [("v", "=f8"), ("idx", "=u4")], TypeError),
    ("v int32", fields(["v", "idx"], ["=i4", "=u4"]), TypeError),
    ("idx int32", fields(["v", "idx"], ["=f4", "=i4"]), TypeError),
    ("idx float32", fields(["v", "idx"], ["=f4", "=f4"]), TypeError),
    ("v byte order", fields(["v", "idx"], [OTHER + "f4", "=u4"]), TypeError),
    ("idx byte order", fields(["v", "idx"], ["=f4", OTHER + "u4"]), TypeError),
    ("offsets swapped", fields(["v", "idx"], ["=f4", "=u4"], (4, 0)), TypeError),
    ("padded itemsize", fields(["v", "idx"], ["=f4", "=u4"], (0, 4), 12), TypeError),
    ("field order", [("idx", "=u4"), ("v", "=f4")], TypeError),
    ("extra field", fields(["v", "idx", "x"], ["=f4", "=u4", "u1"], (0, 4, 7)), TypeError),
    ("subarray key", [("v", "=f4", (1,)), ("idx", "=u4")], TypeError),
    ("titled field", np.dtype({"names": ["v", "idx"], "formats": ["=f4", "=u4"],
                               "titles": ["key", None]}), TypeError),
    ("plain uint64", np.uint64, TypeError),
    ("plain float32", np.float32, TypeError),
]


@pytest.mark.parametrize("dtype, exc", [c[1:] for c in RECORD_ERRORS],
                         ids=[c[0] for c in RECORD_ERRORS])
def test_sort_records_refuses_other_dtypes(dtype, exc):
    recs = filled((3, 8), dtype)
    before = frozen(recs)
    with pytest.raises(exc, match="records must have dtype"):
        sk.sort_records(recs, nan="keep")
    assert unchanged(recs, before)


RECORD_LAYOUT_ERRORS = [
    ("read-only", lambda: readonly(filled((3, 8))), ValueError, "writable"),
    ("every other row", lambda: filled((6, 8))[::2], ValueError, "C-contiguous"),
    ("rows reversed", lambda: filled((6, 8))[::-1], ValueError, "C-contiguous"),
    ("Fortran order", lambda: np.asfortranarray(filled((3, 8))), ValueError, "C-contiguous"),
    ("n = 33", lambda: filled((3, 33)), ValueError, "up to 32"),
    ("0-d", lambda: filled(()), ValueError, "at least one axis"),
    ("list", lambda: [(1.0, 0)] * 4, TypeError, "numpy array"),
]


@pytest.mark.parametrize("make, exc, match", [c[1:] for c in RECORD_LAYOUT_ERRORS],
                         ids=[c[0] for c in RECORD_LAYOUT_ERRORS])
def test_sort_records_refuses_layouts(make, exc, match):
    recs = make()
    before = frozen(recs)
    with pytest.raises(exc, match=match):
        sk.sort_records(recs, nan="keep")
    assert unchanged(recs, before)


@pytest.mark.parametrize("kwargs, exc", [({"nan": "no"}, ValueError),
                                         ({"threads": -2}, ValueError),
                                         ({"descending": "no"}, TypeError)])
def test_sort_records_refuses_arguments(kwargs, exc):
    recs = filled((1, 4))
    before = frozen(recs)
    with pytest.raises(exc):
        sk.sort_records(recs, **kwargs)
    assert unchanged(recs, before)


# NaN keys with nan="raise": refused on every layout, by every entry point,
# before anything is written, naming the first run that holds one by its
# index along the other axes.  (layout of (8, 24, 8) keys, where the NaNs
# are in the base array, axis, the run named)
NAN_LAYOUTS = [
    ("C", lambda a: a, [(3, 7, 2), (4, 0, 0)], -1, r"row \(3, 7\)"),
    ("Fortran", np.asfortranarray, [(5, 23, 7)], -1, r"row \(5, 23\)"),
    ("every other row", lambda a: a[:, ::2], [(1, 1, 0), (1, 6, 3)], -1, r"row \(1, 3\)"),
    ("negative strides", lambda a: a[::-1, ::-1, ::-1], [(0, 0, 0), (5, 23, 5)], -1,
     r"row \(2, 0\)"),
    ("sliced", lambda a: a[2:4, 10:20], [(3, 19, 1)], -1, r"row \(1, 9\)"),
    ("one row", lambda a: a[2, 5], [(2, 5, 6)], -1, "the run"),
    ("one row of a 3-d array", lambda a: a[2:3, 5:6], [(2, 5, 6)], -1, r"row \(0, 0\)"),
    ("axis 0", lambda a: a[:, :, :6], [(4, 3, 2)], 0, r"row \(3, 2\)"),
    ("axis 1", lambda a: a[:, :12], [(0, 11, 5), (1, 0, 0)], 1, r"row \(0, 5\)"),
    ("axis 1 transposed", lambda a: a.transpose(2, 0, 1)[:, :, :8], [(1, 5, 7)], 1,
     r"row \(7, 5\)"),
]


@pytest.mark.parametrize("form", range(len(FORMS)), ids=FORM_IDS)
@pytest.mark.parametrize("view, at, axis, match", [c[1:] for c in NAN_LAYOUTS],
                         ids=[c[0] for c in NAN_LAYOUTS])
@pytest.mark.parametrize("threads", [1, 0])
def test_nan_refused_before_writing(view, at, axis, match, form, threads):
    entry, withidx, out = FORMS[form]
    base = np.random.default_rng(8).standard_normal((8, 24, 8)).astype(np.float32)
    for a in at:
        base[a] = np.float32("nan")
    keys = view(base)
    idx = np.arange(keys.size, dtype=np.uint32).reshape(keys.shape) if withidx else None
    outs = []

    def like(shape, dtype):
        outs.append(np.full(shape, 7, dtype))
        return outs[-1]

    before = [frozen(keys), frozen(idx)]
    with pytest.raises(ValueError, match=match + r".* holds a NaN key; nothing was written"):
        call(entry, keys, idx, out, like, axis=axis, threads=threads, stable=False)
    assert unchanged(keys, before[0]) and (idx is None or unchanged(idx, before[1]))
    for o in outs:
        assert np.all(bits(o) == bits(np.full(1, 7, o.dtype)))


@pytest.mark.parametrize("threads", [1, 0])
def test_nan_refused_in_records_and_across_threads(threads):
    # NaNs in the ranges of several threads: the first is named.
    keys = np.random.default_rng(8).standard_normal((300000, 4)).astype(np.float32)
    for r in (299999, 200000, 100000):
        keys[r, r % 4] = np.nan
    recs = records_of(keys, 7)
    before = frozen(keys), frozen(recs)
    for f in (lambda: sk.sort(keys, threads=threads, stable=False),
              lambda: sk.sort_keys(keys, out=keys, threads=threads, stable=False),
              lambda: sk.sort_records(recs, threads=threads)):
        with pytest.raises(ValueError, match=r"row \(100000,\) .*holds a NaN"):
            f()
    assert unchanged(keys, before[0]) and unchanged(recs, before[1])


# Into the caller's arrays, on layouts off the contiguous path: the NaN
# only in the last thread's range is found by the look that comes before
# any writing, and nothing is written.
LATE_NAN_CALLS = {
    "sort out": lambda k, i, ko, io: sk.sort(k, i, out=(ko, io), threads=4, stable=False),
    "sort in place": lambda k, i, ko, io: sk.sort(k, i, out=(k, i), threads=4, stable=False),
    "sort_keys in place": lambda k, i, ko, io: sk.sort_keys(k, out=k, threads=4, stable=False),
    "argsort out": lambda k, i, ko, io: sk.argsort(k, out=io, threads=4, stable=False),
}


@pytest.mark.parametrize("layout", ["strided", "contiguous"])
@pytest.mark.parametrize("entry", LATE_NAN_CALLS)
def test_nan_in_a_later_threads_rows_refused_before_writing(entry, layout):
    keys, idx = several_ranges("normal", layout, 15)()
    # 131073 rows over 4 threads: the last range is rows 98305 .. 131072,
    # leading indices (2, 11923) on; the one NaN lies there.
    keys[2, 30000, 5] = np.nan
    ko, io = np.full(keys.shape, 7, np.float32), np.full(keys.shape, 7, np.uint32)
    before = [frozen(a) for a in (keys, idx, ko, io)]
    with pytest.raises(ValueError, match=r"row \(2, 30000\) .*holds a NaN key; "
                                         "nothing was written"):
        LATE_NAN_CALLS[entry](keys, idx, ko, io)
    for a, b in zip((keys, idx, ko, io), before):
        assert unchanged(a, b), entry


# Keys as bits: any pattern, often a special one or a NaN.
key_bits = st.one_of(st.integers(0, 2**32 - 1), st.sampled_from(SPECIAL.tolist()),
                     st.sampled_from(NANS.tolist()))


@settings(max_examples=300, deadline=None, database=None)
@given(data=st.data())
def test_any_shape_axis_strides_and_bits(data):
    n = data.draw(st.sampled_from(SERVED), label="n")
    lead = data.draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=5),
                     label="leading shape")
    axis = data.draw(st.integers(0, len(lead)), label="axis")
    shape = lead[:axis] + (n,) + lead[axis:]
    # Lay the array out in a drawn axis order, then view it with drawn steps.
    order = data.draw(st.permutations(range(len(shape))), label="axis order")
    base = data.draw(hnp.arrays(np.uint32, [shape[a] for a in order], elements=key_bits))
    keys = base.view(np.float32).transpose(np.argsort(order))
    steps = data.draw(st.tuples(*[st.sampled_from([1, -1]) for _ in shape]), label="steps")
    keys = keys[tuple(slice(None, None, s) for s in steps)]
    idx = data.draw(hnp.arrays(np.uint32, shape))
    form = data.draw(st.sampled_from(FORMS), label="form")
    desc = data.draw(st.booleans(), label="descending")
    threads = data.draw(st.sampled_from([1, 2, 0]), label="threads")
    entry, withidx, out = form
    i = idx if withidx else None
    want = expected(keys, i, axis, desc)
    k, ii = (keys.copy(), None if i is None else i.copy()) if out == "inplace" else (keys, i)
    got = call(entry, k, ii, out, axis=axis - len(shape), descending=desc, nan="keep",
               threads=threads, stable=False)
    assert_same(got, want, keys, str(form))
