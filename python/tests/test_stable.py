"""The stable order against numpy's stable sort, bit for bit, for every key
dtype, length 0 .. 32, entry point, layout, axis, order and thread count;
what travels with the keys of every item size; the refusals, each leaving
every argument as it was."""
import functools
import os
import subprocess
import sys
import threading

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import sortkernels as sk
from test_sort import (EQUIVALENT_DTYPES, FORMS, FORM_IDS, LAYOUTS, PATHS, call, frozen,
                       readonly, samebytes, unchanged)

DTYPES = [np.dtype(t) for t in (np.float32, np.float64, np.int16, np.uint16, np.int32,
                                np.uint32, np.int64, np.uint64)]
DTYPE_IDS = [str(d) for d in DTYPES]
SERVED = list(range(sk.MAXN + 1))


def unsigned(dt):
    """The unsigned integer dtype of dt's size, through which keys are
    compared as their bits."""
    return np.dtype(f"u{np.dtype(dt).itemsize}")


def bits(a):
    a = np.asarray(a)
    return a.view(unsigned(a.dtype))


def order(keys, descending, axis=-1):
    """numpy's answer: the positions along axis of the stable order.
    Ascending it is argsort(kind="stable"). Descending: the ascending
    stable sort of each run reversed, read backwards, gives the keys from
    largest to smallest with ties in their order, but the NaNs first (in
    their order); a stable partition moves them last."""
    k = np.moveaxis(np.asarray(keys), axis, -1)
    n = k.shape[-1]
    if not descending:
        pos = np.argsort(k, axis=-1, kind="stable")
    else:
        pos = (n - 1 - np.argsort(k[..., ::-1], axis=-1, kind="stable"))[..., ::-1]
        if k.dtype.kind == "f":
            nan = np.isnan(np.take_along_axis(k, pos, -1))
            pos = np.take_along_axis(pos, np.argsort(nan, axis=-1, kind="stable"), -1)
    return np.moveaxis(pos, -1, axis)


def expected(keys, idx=None, axis=-1, descending=True):
    """(keys, idx or the positions) of the stable order, from numpy."""
    pos = order(keys, descending, axis)
    k = np.take_along_axis(np.asarray(keys), pos, axis)
    return k, pos if idx is None else np.take_along_axis(np.asarray(idx), pos, axis)


def assert_same(got, want, keys, what=""):
    """got and want: (keys or None, idx or None), equal bit for bit, the
    positions wanted taken in the dtype they were written in."""
    for g, w, name in zip(got, want, ("keys", "idx")):
        if g is None:
            continue
        w = np.asarray(w).astype(g.dtype)
        assert g.shape == w.shape, (what, name, g.shape, w.shape)
        if g.tobytes() != w.tobytes():
            def show(a):
                return (bits(a) if a.dtype.kind in "fiu" else a).ravel()[:48].tolist()
            pytest.fail(f"{what}: {name} wrong:\n  keys {show(np.asarray(keys))}\n"
                        f"  want {show(w)}\n  got  {show(g)}")


def special(dt):
    """Keys of dt that sort unusually: for floats +-0, +-inf, the smallest
    denormals, the largest finite, +-1, and NaNs of both signs, quiet and
    signalling, with payloads; for integers the extremes and their
    neighbours, 0 and +-1."""
    dt = np.dtype(dt)
    if dt.kind == "f":
        f = np.finfo(dt)
        vals = np.array([0.0, -0.0, np.inf, -np.inf, f.max, -f.max, f.tiny, -f.tiny, 1.0,
                         -1.0, f.smallest_subnormal, -f.smallest_subnormal], dt)
        u = unsigned(dt)
        e = int(bits(np.array(np.inf, dt)))  # exponent all ones
        top = 1 << (8 * dt.itemsize - 1)  # the sign
        quiet = 1 << (f.nmant - 1)
        nans = np.array([e | quiet, top | e | quiet, e | 1, top | e | 1, e | (quiet - 1),
                         top | e | (2 * quiet - 1), e | quiet | 5], u)
        return np.concatenate([vals, nans.view(dt)])
    i = np.iinfo(dt)
    return np.array(sorted({i.min, i.min + 1, i.max, i.max - 1, 0, 1, max(i.min, -1)}), dt)


def pattern(name, dt, rows, n, seed=1):
    """Keys of dt of a named pattern, shape (rows, n)."""
    dt = np.dtype(dt)
    rng = np.random.default_rng(seed)
    raw = rng.integers(0, 256, rows * n * dt.itemsize, dtype=np.uint8).view(dt)
    raw = raw.reshape(rows, n)
    if name == "bits":
        return raw  # any bit patterns: NaNs of every payload among the floats
    pool = special(dt)
    if name == "special":
        return pool[rng.integers(0, len(pool), (rows, n))]
    if name == "ties":
        # Three values (for floats -0.0, +0.0 and a NaN among them), many
        # equal keys in a run.
        few = pool[[0, 1, -1]] if dt.kind == "f" else pool[[0, len(pool) // 2, -1]]
        return few[rng.integers(0, 3, (rows, n))]
    if name == "sorted":
        return np.sort(raw, axis=1)
    assert name == "reverse"
    return np.sort(raw, axis=1)[:, ::-1]


PATTERNS = ["bits", "special", "ties", "sorted", "reverse"]


@pytest.mark.parametrize("name", PATTERNS)
@pytest.mark.parametrize("n", SERVED)
@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
def test_every_dtype_length_and_entry_point_is_numpys_stable_sort(dt, n, name):
    # 700 rows: for every n more than one block of the extension, and not a
    # whole number of them.
    keys = pattern(name, dt, 700, n, seed=n)
    idx = np.random.default_rng(2).integers(0, 2**32, keys.shape, dtype=np.uint32)
    wants = {(w, d): expected(keys, idx if w else None, descending=d)
             for w in (False, True) for d in (False, True)}
    # Ascending is numpy's own stable sort, keys bit for bit.
    assert np.array_equal(wants[False, False][1], np.argsort(keys, axis=-1, kind="stable"))
    assert np.array_equal(bits(wants[False, False][0]), bits(np.sort(keys, kind="stable")))
    for (entry, withidx, out), desc in [(f, d) for f in FORMS for d in (True, False)]:
        k, i = keys.copy(), idx.copy() if withidx else None
        for nan in ("raise", "keep"):  # no effect in the stable order
            got = call(entry, k.copy() if out == "inplace" else k,
                       None if i is None else i.copy() if out == "inplace" else i,
                       out, stable=True, descending=desc, nan=nan)
            what = f"{dt} n={n} {entry} idx={withidx} out={out} descending={desc}"
            assert_same(got, wants[withidx, desc], keys, what)
            if got[1] is not None and not withidx:
                assert got[1].dtype == np.intp, what
            if got[0] is not None:
                assert got[0].dtype == dt, what
        assert np.array_equal(bits(k), bits(keys))


def test_stable_is_the_default_and_nan_is_sorted_last():
    a = np.array([[2.0, np.nan, -0.0, 0.0, 2.0, -np.inf, np.nan]], np.float32)
    keys, pos = sk.sort(a)
    assert pos.tolist() == [[0, 4, 2, 3, 5, 1, 6]] and pos.dtype == np.intp
    assert bits(keys).tolist() == bits(a[:, [0, 4, 2, 3, 5, 1, 6]]).tolist()
    assert sk.argsort(a, descending=False).tolist() == [[5, 2, 3, 0, 4, 1, 6]]
    assert sk.argsort(a, nan="raise").tolist() == pos.tolist()


# Views of a base array of shape (6, 20, n): any strides, in and out, for a
# few dtypes of each size.
@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dt", [np.dtype(np.int16), np.dtype(np.float32),
                                np.dtype(np.float64), np.dtype(np.uint64)],
                         ids=["int16", "float32", "float64", "uint64"])
@pytest.mark.parametrize("n", [3, 8, 17])
def test_layouts(n, dt, layout):
    keys = pattern("special", dt, 6 * 20, n, seed=3)
    idx = np.random.default_rng(4).integers(-2**63, 2**63, keys.shape, dtype=np.int64)
    view = LAYOUTS[layout]
    base_k, base_i = keys.reshape(6, 20, n), idx.reshape(6, 20, n)
    k, i = view(base_k), view(base_i)
    for axis in [a for a in range(k.ndim) if k.shape[a] in SERVED]:
        for (entry, withidx, out), desc in [(f, d) for f in FORMS for d in (True, False)]:
            kk, ii = (view(base_k.copy()), view(base_i.copy())) if out == "inplace" else (k, i)
            if out == "inplace" and not kk.flags.writeable:
                continue
            want = expected(kk, ii if withidx else None, axis, desc)
            like = functools.partial(np.empty, order="F") if axis % 2 else np.empty
            got = call(entry, kk, ii if withidx else None, out, like, stable=True, axis=axis,
                       descending=desc)
            assert_same(got, want, kk, f"{entry} idx={withidx} out={out} axis={axis}")


# What travels with the keys: any dtype, moved as its bytes, of every item
# size, the other byte order included.
IDX_DTYPES = ["i1", "f2", "<u4", ">i4", "c8", ">c16", "S3", "M8[s]", "V5",
              [("a", "u1"), ("b", ">f8"), ("c", "i2")]]


def some(dt, shape, seed):
    """An array of random bytes of any dtype."""
    dt = np.dtype(dt)
    raw = np.random.default_rng(seed).integers(0, 256, int(np.prod(shape)) * dt.itemsize,
                                               dtype=np.uint8)
    return raw.view(dt).reshape(shape)


@pytest.mark.parametrize("idt", IDX_DTYPES, ids=[str(np.dtype(d)) for d in IDX_DTYPES])
def test_idx_of_any_dtype_travels_with_its_key(idt):
    keys = pattern("ties", np.float64, 300, 13, seed=5)
    idx = some(idt, keys.shape, 6)
    for desc in (True, False):
        wk, wi = expected(keys, idx, descending=desc)
        assert_same(sk.sort(keys, idx, descending=desc), (wk, wi), keys, "new arrays")
        ko, io = np.empty_like(keys), np.empty_like(idx)
        assert sk.sort(keys, idx, out=(ko, io), descending=desc)[1] is io
        assert io.dtype == idx.dtype and samebytes(io, wi)
        # In place, contiguous and not, and views off the contiguous path.
        for layout in (np.array, np.asfortranarray):
            k, i = layout(keys), layout(idx)
            assert sk.sort(k, i, out=(k, i), descending=desc)[1] is i
            assert_same((k, i), (wk, wi), keys, f"in place, {layout.__name__}")
        k, i = keys[::-1, ::2], idx[::-1, ::2]
        assert_same(sk.sort(k, i, descending=desc), expected(k, i, descending=desc), k)


# Positions into any integer dtype: the argsort in numpy's intp, or in the
# dtype of out=, contiguous or not.
POS_DTYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", np.intp]


@pytest.mark.parametrize("pdt", POS_DTYPES, ids=[str(np.dtype(d)) for d in POS_DTYPES])
def test_positions_into_any_integer_dtype(pdt):
    keys = pattern("ties", np.int32, 500, 32, seed=7)
    for desc in (True, False):
        want = order(keys, desc)
        # Filled with the dtype's largest value, whose every byte is nonzero,
        # so that a byte not written shows.
        top = np.iinfo(pdt).max
        for o in (np.full(keys.shape, top, pdt), np.full(keys.shape[::-1], top, pdt).T,
                  np.full((500, 64), top, pdt)[:, ::2]):
            assert sk.argsort(keys, out=o, descending=desc) is o
            assert np.array_equal(o, want) and o.dtype == np.dtype(pdt)
            o[...] = top
            ko = np.empty_like(keys)
            assert sk.sort(keys, out=(ko, o), descending=desc)[1] is o
            assert np.array_equal(o, want) and np.array_equal(ko, np.take_along_axis(
                keys, want, -1))


@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
@pytest.mark.parametrize("shape", [(), (0,), (2, 0), (3, 1, 2)])
def test_shapes_and_axes(dt, shape):
    for n in (0, 1, 2, 5, 32):
        keys = pattern("special", dt, int(np.prod(shape)), n, seed=n).reshape(shape + (n,))
        for axis in range(-keys.ndim, keys.ndim):
            a = np.moveaxis(keys, -1, axis)
            if a.shape[axis] not in SERVED:
                continue
            for desc in (True, False):
                want = expected(a, axis=axis, descending=desc)
                assert_same(sk.sort(a, axis=axis, descending=desc), want, a, f"axis {axis}")
                assert_same((None, sk.argsort(a, axis=axis, descending=desc)), want, a)
                assert_same((sk.sort_keys(a, axis=axis, descending=desc), None), want, a)


# The dtypes numpy makes anew (test_sort.py): unpickled (as multiprocessing
# and Dask's process scheduler hand arrays over), with metadata, or spelt '='.
@pytest.mark.parametrize("how", EQUIVALENT_DTYPES)
@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
def test_equivalent_dtypes_are_taken(dt, how):
    same = EQUIVALENT_DTYPES[how]
    keys = pattern("special", dt, 40, 9, seed=11).reshape(4, 10, 9)
    idx = np.random.default_rng(12).integers(0, 2**16, keys.shape, dtype=np.uint16)
    k, i = same(keys), same(idx)
    if how != "byte order '='":
        assert k.dtype is not np.dtype(dt)
    assert_same(sk.sort(k, i), expected(keys, idx), keys, "sort")
    assert_same((None, sk.argsort(k)), expected(keys), keys, "argsort")
    ko, po = same(np.zeros_like(keys)), same(np.zeros(keys.shape, np.intp))
    assert sk.sort(k, out=(ko, po))[0] is ko
    assert_same((ko, po), expected(keys), keys, "out=")
    sk.sort(k, i, out=(k, i))
    assert_same((k, i), expected(keys, idx), keys, "in place")


@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
def test_other_byte_order_refused_then_sorted_as_the_message_says(dt):
    # Keys of the other byte order are refused, the message naming the
    # conversion; converted as it says, they sort as numpy sorts the
    # swapped array itself.
    keys = pattern("special", dt, 50, 7, seed=13).astype(np.dtype(dt).newbyteorder())
    before = frozen(keys)
    for f in (sk.sort, sk.argsort, sk.sort_keys):
        with pytest.raises(TypeError, match=r"this machine's byte order; got dtype .\w+ \(\w+-"
                                            r"endian.*keys\.astype\(keys\.dtype\.newbyteorder"):
            f(keys)
        assert unchanged(keys, before)
    native = keys.astype(keys.dtype.newbyteorder("="))
    assert np.array_equal(sk.argsort(native, descending=False),
                          np.argsort(keys, axis=-1, kind="stable"))
    assert np.array_equal(bits(sk.sort_keys(native, descending=False)),
                          bits(np.sort(keys, kind="stable").astype(native.dtype)))


K = np.arange(16, dtype=np.float64).reshape(4, 4)
MESSAGE = "float32, float64, int16, uint16, int32, uint32, int64 or uint64"
STABLE_ERRORS = [
    ("float16", K.astype(np.float16), {}, TypeError, MESSAGE),
    ("int8", K.astype(np.int8), {}, TypeError, MESSAGE),
    ("uint8", K.astype(np.uint8), {}, TypeError, MESSAGE),
    ("bool", K > 3, {}, TypeError, MESSAGE),
    ("complex", K.astype(np.complex64), {}, TypeError, MESSAGE),
    ("datetime", K.astype("M8[s]"), {}, TypeError, MESSAGE),
    ("object", K.astype(object), {}, TypeError, MESSAGE),
    ("structured", np.zeros((4, 4), [("v", "f8")]), {}, TypeError, MESSAGE),
    ("records", np.zeros((4, 4), sk.RECORD), {}, TypeError, MESSAGE),
    ("big-endian", K.astype(">f8"), {}, TypeError, "byte order"),
    ("masked", np.ma.masked_array(K, mask=K > 10), {}, TypeError, "masked"),
    ("n = 33 in the network order", np.zeros((2, 33), np.float32), {"stable": False}, ValueError,
     "up to 32 keys"),
    ("0-d", np.int32(1), {}, ValueError, "at least one axis"),
    ("stable str", K, {"stable": "yes"}, TypeError, "stable must be True"),
    ("stable None", K, {"stable": None}, TypeError, "stable must be True"),
    ("stable int", K, {"stable": 1}, TypeError, "stable must be True"),
    ("nan other", K, {"nan": "ignore"}, ValueError, "'raise' or 'keep'"),
    ("threads < 0", K, {"threads": -1}, ValueError, ">= 0"),
    ("descending int", K, {"descending": 0}, TypeError, "True or False"),
    ("network order of float64", K, {"stable": False}, TypeError,
     r"float32 array; got dtype float64.*the stable order sorts " + MESSAGE),
    ("network order of int16", K.astype(np.int16), {"stable": False}, TypeError,
     "stable=False, the network order, sorts float32 alone"),
]
if np.dtype(np.longdouble) != np.float64:  # the same type where long double is double
    STABLE_ERRORS.append(("longdouble", K.astype(np.longdouble), {}, TypeError, MESSAGE))
ENTRIES = {"sort": sk.sort, "argsort": sk.argsort, "sort_keys": sk.sort_keys}


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("keys, kwargs, exc, match", [c[1:] for c in STABLE_ERRORS],
                         ids=[c[0] for c in STABLE_ERRORS])
def test_refusals(entry, keys, kwargs, exc, match):
    before = frozen(keys)
    with pytest.raises(exc, match=match):
        ENTRIES[entry](keys, **kwargs)
    assert unchanged(keys, before)


def out_errors():
    k = K.copy()
    i32 = np.zeros((4, 4), np.int32)
    return [
        ("idx object", "sort", k, np.zeros((4, 4), object), None, TypeError,
         "Python objects"),
        ("idx shape", "sort", k, np.zeros((2, 8), np.int32), None, ValueError,
         "shape of keys"),
        ("idx masked", "sort", k, np.ma.masked_array(i32), None, TypeError, "masked"),
        ("out keys float32", "sort", k, i32, (K.astype(np.float32), i32.copy()), TypeError,
         r"out\[0\] \(keys\) must have dtype float64"),
        ("out keys big-endian", "sort", k, i32, (K.astype(">f8"), i32.copy()), TypeError,
         "dtype float64"),
        ("out idx other dtype", "sort", k, i32, (K.copy(), i32.astype(np.int64)), TypeError,
         "the dtype of idx, dtype int32"),
        ("out idx other byte order", "sort", k, i32, (K.copy(), i32.astype(">i4")),
         TypeError, "the dtype of idx"),
        ("out positions float", "sort", k, None, (K.copy(), K.copy()), TypeError,
         "integer dtype"),
        ("out positions bool", "sort", k, None, (K.copy(), K > 0), TypeError,
         "integer dtype"),
        ("argsort out float", "argsort", k, None, K.copy(), TypeError, "integer dtype"),
        ("argsort out big-endian", "argsort", k, None, np.zeros((4, 4), ">i8"), TypeError,
         "integer dtype"),
        ("argsort out read-only", "argsort", k, None, readonly(np.zeros((4, 4), np.intp)),
         ValueError, "read-only"),
        ("argsort out is keys", "argsort", k, None, k.view(np.int64), ValueError,
         "overlaps keys"),
        ("sort_keys out int64", "sort_keys", k, None, np.zeros((4, 4), np.int64), TypeError,
         "dtype float64"),
        ("sort_keys out reversed keys", "sort_keys", k, None, k[::-1], ValueError,
         "not exactly keys"),
        ("out idx overlaps keys", "sort", k, k.view(np.int64).copy(),
         (np.zeros((4, 4)), k.view(np.int64)), ValueError, "overlaps keys"),
    ]


@pytest.mark.parametrize("i", range(len(out_errors())), ids=[c[0] for c in out_errors()])
def test_out_and_idx_refusals(i):
    _, entry, keys, idx, out, exc, match = out_errors()[i]
    args = [keys] + ([idx] if entry == "sort" else [])
    kw = {} if out is None else {"out": out}
    everything = [a for a in args + (list(out) if isinstance(out, tuple) else [out])
                  if a is not None]
    before = [frozen(a) for a in everything]
    with pytest.raises(exc, match=match):
        ENTRIES[entry](*args, **kw)
    for a, b in zip(everything, before):
        assert unchanged(a, b)


def test_extension_refuses_what_it_cannot_read_or_write():
    # Under the package's own checks: the extension reads and writes no
    # bytes of an array of a dtype it was not made for.
    k = np.array([[1, 3, 2, 0], [5, 5, 6, 4]], np.int32)
    args = {"keys": k, "keys_out": np.empty_like(k), "pos_out": np.empty(k.shape, np.intp),
            "idx": np.zeros(k.shape, "S3"), "idx_out": np.zeros(k.shape, "S3")}
    bad = [("keys", k.astype(">i4"), "keys has the wrong dtype"),
           ("keys", k.astype(np.int8), "keys has the wrong dtype"),
           ("keys_out", k.astype(np.uint32), "keys_out has the wrong dtype"),
           ("pos_out", k.astype(np.float32), "pos_out has the wrong dtype"),
           ("pos_out", k.astype(">i8"), "pos_out has the wrong dtype"),
           ("idx_out", np.zeros(k.shape, "S4"), "idx_out has another dtype than idx"),
           ("idx", np.zeros(k.shape, object), "idx_out has another dtype than idx"),
           ("idx_out", np.zeros((2, 5), "S3"), "idx_out: bad shape")]
    for name, a, match in bad:
        call = dict(args, **{name: a})
        if name == "idx" and a.dtype == object:
            call["idx_out"] = np.zeros(k.shape, object)
            match = "Python objects"
        with pytest.raises((TypeError, ValueError), match=match):
            sk._core.stable(*call.values(), True, 1)
    with pytest.raises(ValueError, match="idx and idx_out go together"):
        sk._core.stable(k, None, None, args["idx"], None, True, 1)
    sk._core.stable(*args.values(), True, 1)  # the same, all as made for
    assert args["pos_out"].tolist() == [[1, 2, 0, 3], [2, 0, 1, 3]]


@pytest.mark.parametrize("layout", ["contiguous", "strided"])
def test_threads_give_the_same_bytes(layout):
    # Rows enough for several threads (each takes at least 131072 keys), in
    # ranges that do not fall on block ends or leading-axis ends.
    keys = pattern("ties", np.float32, 3 * 43691, 8, seed=5).reshape(3, 43691, 8)
    idx = some("V3", keys.shape, 6)
    if layout == "strided":
        keys, idx = np.moveaxis(keys, 0, 1)[::-1, :, ::-1], np.moveaxis(idx, 0, 1)[:, ::-1]
    want, wanti = expected(keys), expected(keys, idx)
    for threads in (1, 2, 3, 0, 1000, 2**64):
        assert_same(sk.sort(keys, threads=threads), want, keys, f"threads={threads}")
        got = sk.sort(keys, idx, threads=threads)
        assert samebytes(got[1], wanti[1])
        k, i = keys.copy(), idx.copy()
        sk.sort(k, i, out=(k, i), threads=threads)
        assert samebytes(i, wanti[1])


# Run in a fresh process: the path is chosen at the first sort.
CHILD = """
import sys, numpy as np, sortkernels as sk
keys = dict(np.load(sys.argv[1]))
out = {}
for name, k in keys.items():
    for d in (True, False):
        out[f"{name}-{d}-keys"], out[f"{name}-{d}-pos"] = sk.sort(k, descending=d, threads=0)
np.savez(sys.argv[2], **out)
print(sk.target())
"""


@pytest.mark.parametrize("cap", ("avx512", "avx2", "sse2", None))
def test_every_path_is_numpys_stable_sort(cap, tmp_path):
    # Rows enough for the widest vectors, with tails, and for two threads.
    keys = {f"{dt}-{n}-{p}": pattern(p, dt, 2000 + n, n, seed=n)
            for dt in DTYPES for n in (1, 4, 8, 12, 16, 19, 32) for p in ("bits", "ties")}
    np.savez(tmp_path / "in.npz", **keys)
    env = {k: v for k, v in os.environ.items() if k != "SORTKERNELS_TARGET"}
    if cap:
        env["SORTKERNELS_TARGET"] = cap
    run = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "in.npz"),
                          str(tmp_path / "out.npz")], env=env, capture_output=True,
                         text=True, check=True)
    assert run.stdout.strip() in PATHS
    got = np.load(tmp_path / "out.npz")
    for name, k in keys.items():
        for d in (True, False):
            assert_same((got[f"{name}-{d}-keys"], got[f"{name}-{d}-pos"]),
                        expected(k, descending=d), k, f"{name} descending={d}")


# A thread of 32 KiB of stack sorts in the stable order, in a child
# process: a stack overflow kills it.
SMALL_STACK_CHILD = """
import sys, threading, numpy as np, sortkernels as sk
keys = dict(np.load(sys.argv[1]))
out = {}
def work():
    for name, k in keys.items():
        idx = np.arange(k.size, dtype=np.int16).reshape(k.shape)
        out[name + "-keys"], out[name + "-idx"] = sk.sort(k[::-1, ::-1], idx)
        out[name + "-pos"] = sk.argsort(k, out=np.empty(k.shape, np.int8))
threading.stack_size(32768)
t = threading.Thread(target=work)
t.start()
t.join()
np.savez(sys.argv[2], **out)
"""


def test_sorts_on_a_thread_of_a_small_stack(tmp_path):
    keys = {f"{dt}-{n}": pattern("bits", dt, 1000, n, seed=n)
            for dt in DTYPES for n in (1, 7, 32)}
    np.savez(tmp_path / "in.npz", **keys)
    run = subprocess.run([sys.executable, "-c", SMALL_STACK_CHILD, str(tmp_path / "in.npz"),
                          str(tmp_path / "out.npz")], capture_output=True, text=True)
    assert run.returncode == 0, f"status {run.returncode}: {run.stderr[-2000:]}"
    got = np.load(tmp_path / "out.npz")
    for name, k in keys.items():
        idx = np.arange(k.size, dtype=np.int16).reshape(k.shape)
        assert_same((got[name + "-keys"], got[name + "-idx"]),
                    expected(k[::-1, ::-1], idx), k, name)
        assert_same((None, got[name + "-pos"]), expected(k), k, name)


# The GIL released: while a long stable sort runs, another Python thread
# sees its output half written (the first run sorted, the last not yet).
GIL_CALLS = {
    "argsort": lambda k, o: sk.argsort(k, out=o),
    "sort, idx moved": lambda k, o: sk.sort(k, np.zeros(k.shape, np.int32),
                                            out=(np.empty_like(k), o)),
}


@pytest.mark.parametrize("entry", GIL_CALLS)
def test_gil_released_while_sorting(entry):
    rows, n = 1 << 21, 8
    keys = np.tile(np.arange(n, dtype=np.int32), (rows, 1))  # each run ascending
    out = np.full(keys.shape, -1, np.int32)
    first, last = out[0], out[-1]
    seen, stop = [], threading.Event()

    def watch():
        while not stop.is_set():
            if first[0] != -1 and last[0] == -1:
                seen.append(True)
                return

    t = threading.Thread(target=watch)
    t.start()
    try:
        for _ in range(3):
            out[...] = -1
            GIL_CALLS[entry](keys, out)
            if seen:
                break
    finally:
        stop.set()
        t.join()
    assert seen, "no other thread ran while the stable sort ran"


# Keys as bits of their dtype: any pattern, often a special one.
@settings(max_examples=300, deadline=None, database=None)
@given(data=st.data())
def test_any_dtype_shape_axis_strides_and_bits(data):
    dt = data.draw(st.sampled_from(DTYPES), label="dtype")
    n = data.draw(st.sampled_from(SERVED), label="n")
    lead = data.draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=5),
                     label="leading shape")
    axis = data.draw(st.integers(0, len(lead)), label="axis")
    shape = lead[:axis] + (n,) + lead[axis:]
    order_ = data.draw(st.permutations(range(len(shape))), label="axis order")
    u = unsigned(dt)
    elements = st.one_of(st.integers(0, 2**(8 * u.itemsize) - 1),
                         st.sampled_from(bits(special(dt)).tolist()))
    base = data.draw(hnp.arrays(u, [shape[a] for a in order_], elements=elements))
    keys = base.view(dt).transpose(np.argsort(order_))
    steps = data.draw(st.tuples(*[st.sampled_from([1, -1]) for _ in shape]), label="steps")
    keys = keys[tuple(slice(None, None, s) for s in steps)]
    idx = data.draw(hnp.arrays(data.draw(st.sampled_from(["u1", "i4", ">u8", "S2"])), shape))
    entry, withidx, out = data.draw(st.sampled_from(FORMS), label="form")
    desc = data.draw(st.booleans(), label="descending")
    threads = data.draw(st.sampled_from([1, 2, 0]), label="threads")
    i = idx if withidx else None
    want = expected(keys, i, axis, desc)
    k, ii = (keys.copy(), None if i is None else i.copy()) if out == "inplace" else (keys, i)
    got = call(entry, k, ii, out, stable=True, axis=axis - len(shape), descending=desc,
               threads=threads)
    assert_same(got, want, keys, f"{entry} idx={withidx} out={out}")


@pytest.mark.parametrize("form", range(len(FORMS)), ids=FORM_IDS)
def test_nan_is_neither_refused_nor_looked_for(form):
    # nan="raise" refuses NaNs in the network order alone: in the stable
    # order they are sorted last, with nothing refused.
    entry, withidx, out = FORMS[form]
    keys = np.random.default_rng(8).standard_normal((50, 24, 8)).astype(np.float32)
    keys[3, 7, 2] = keys[4, 0, :] = np.nan
    idx = np.arange(keys.size, dtype=np.uint32).reshape(keys.shape) if withidx else None
    want = expected(keys, idx)
    k, i = (keys.copy(), None if idx is None else idx.copy()) if out == "inplace" \
        else (keys, idx)
    assert_same(call(entry, k, i, out, stable=True, nan="raise"), want, keys, entry)
