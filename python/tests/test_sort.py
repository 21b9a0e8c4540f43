"""sortkernels against the numpy model of the networks, bit for bit."""
import importlib.metadata
import itertools
import os
import subprocess
import sys

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

import sortkernels as sk
from netmodel import NETS, model

SIZES = (4, 8, 12)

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


def pattern(name, rows, n, seed=1):
    """Keys of a named pattern, shape (rows, n), and whether NaNs are in."""
    rng = np.random.default_rng(seed)
    u = rng.integers(0, 2**32, size=(rows, n), dtype=np.uint32)
    if name == "bits":
        # Any patterns; a few rows get a NaN for sure.
        u[::7, rng.integers(0, n)] = NANS[0]
        return u.view(np.float32), True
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
    if name == "equal":
        return np.full((rows, n), 2.5, np.float32), False
    f = rng.standard_normal((rows, n)).astype(np.float32)
    if name == "sorted":
        return -np.sort(-f, axis=1), False
    if name == "reverse":
        return np.sort(f, axis=1), False
    assert name == "normal"
    return f, False


PATTERNS = ["bits", "special", "special+nan", "zeros", "ties", "equal",
            "sorted", "reverse", "normal"]


def assert_same(got, want, keys):
    """got and want: (keys, idx) pairs; equal bit for bit, C-contiguous."""
    gk, gi = got
    wk, wi = want
    assert gk.dtype == np.float32 and gi.dtype == np.uint32
    assert gk.shape == wk.shape and gi.shape == wi.shape
    assert gk.flags.c_contiguous and gi.flags.c_contiguous
    n = wk.shape[-1]
    bad = np.any((bits(gk) != bits(wk)) | (gi != wi), axis=-1)
    if bad.any():
        r = np.argwhere(bad)[0]
        row = tuple(r)
        pytest.fail(f"row {row} of {int(bad.sum())} wrong:\n"
                    f"  keys      {bits(np.asarray(keys)[row]).tolist()}\n"
                    f"  want keys {bits(wk[row]).tolist()} idx {wi[row].tolist()}\n"
                    f"  got  keys {bits(gk[row]).tolist()} idx {gi[row].tolist()}"
                    f" (n = {n})")


def test_model_sorts_every_01_input():
    # The model's tables are a sorting network (0-1 principle), with the
    # documented order of equal keys.
    for n, (pairs, out) in NETS.items():
        ones = np.array(list(itertools.product([0, 1], repeat=n)), np.float32)
        k, i = model(ones)
        assert np.all(k[:, :-1] >= k[:, 1:]), n
        assert np.array_equal(np.take_along_axis(ones, i.astype(np.intp), 1), k)
        assert np.array_equal(np.sort(i, axis=1), np.broadcast_to(np.arange(n), i.shape))
        assert model(np.zeros((1, n), np.float32))[1][0].tolist() == TIES[n]


@pytest.mark.parametrize("n", SIZES)
def test_equal_keys_in_documented_order(n):
    k, i = sk.sort(np.full(n, -0.0, np.float32))
    assert i.tolist() == TIES[n]
    assert bits(k).tolist() == [0x80000000] * n


@pytest.mark.parametrize("name", PATTERNS)
@pytest.mark.parametrize("n", SIZES)
def test_matches_model(n, name):
    # 1000 rows: more than one chunk, and not a whole number of them.
    keys, nans = pattern(name, 1000, n)
    idx = np.random.default_rng(2).integers(0, 2**32, keys.shape, dtype=np.uint32)
    before = keys.copy(), idx.copy()
    for kw in ([{"nan": "keep"}] if nans else [{}, {"nan": "keep"}]):
        assert_same(sk.sort(keys, **kw), model(keys), keys)
        assert_same(sk.sort(keys, idx, **kw), model(keys, idx), keys)
    assert np.array_equal(bits(keys), bits(before[0]))
    assert np.array_equal(idx, before[1])


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("shape", [(), (1,), (0,), (2, 0), (2, 3), (3, 1, 2), (1, 1, 1, 5)])
def test_shapes(n, shape):
    keys, _ = pattern("special", int(np.prod(shape)), n, seed=len(shape))
    keys = keys.reshape(shape + (n,))
    got = sk.sort(keys)
    assert_same(got, model(keys), keys)


# Views of a base array of shape (6, 40, n) whose rows are not laid out one
# after another: sort accepts any strides.
LAYOUTS = {
    "every other row": lambda a: a[:, ::2],
    "rows reversed": lambda a: a[::-1, ::-1],
    "keys reversed": lambda a: a[..., ::-1],
    "last axis strided": lambda a: np.ascontiguousarray(np.moveaxis(a, -1, 0)).transpose(1, 2, 0),
    "Fortran order": np.asfortranarray,
    "leading axes swapped": lambda a: a.transpose(1, 0, 2),
    "mixed": lambda a: a[::-2, 3::3, ::-1],
    "one row broadcast": lambda a: np.broadcast_to(a[2, 5], a.shape),
    "unaligned": lambda a: np.frombuffer(b"\0" + a.tobytes(), a.dtype, offset=1).reshape(a.shape),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("n", SIZES)
def test_layouts(n, layout):
    keys, _ = pattern("special+nan", 6 * 40, n, seed=3)
    idx = np.random.default_rng(4).integers(0, 2**32, keys.shape, dtype=np.uint32)
    view = LAYOUTS[layout]
    k = view(keys.reshape(6, 40, n))
    i = view(idx.reshape(6, 40, n))
    assert_same(sk.sort(k, nan="keep"), model(k), k)
    assert_same(sk.sort(k, i, nan="keep"), model(k, i), k)
    # One argument contiguous, the other not.
    assert_same(sk.sort(np.ascontiguousarray(k), i, nan="keep"), model(k, i), k)
    assert_same(sk.sort(k, np.ascontiguousarray(i), nan="keep"), model(k, i), k)


@pytest.mark.parametrize("layout", ["contiguous", "strided"])
@pytest.mark.parametrize("n", SIZES)
def test_threads_give_the_same_bytes(n, layout):
    # Rows enough for several threads (each takes at least 131072 keys), in
    # ranges that do not fall on chunk ends or leading-axis ends.
    keys, _ = pattern("bits", 3 * 43691, n, seed=5)
    keys = keys.reshape(3, 43691, n)
    idx = np.random.default_rng(6).integers(0, 2**32, keys.shape, dtype=np.uint32)
    if layout == "strided":
        keys = np.moveaxis(keys, 0, 1)[::-1, :, ::-1]
        idx = np.moveaxis(idx, 0, 1)[:, ::-1]
    want, wanti = model(keys), model(keys, idx)
    for threads in (1, 2, 3, 0, 1000):
        assert_same(sk.sort(keys, nan="keep", threads=threads), want, keys)
        assert_same(sk.sort(keys, idx, nan="keep", threads=threads), wanti, keys)
    recs = np.empty(keys.shape, sk.RECORD)
    recs["v"], recs["idx"] = keys, np.arange(n, dtype=np.uint32)
    for threads in (2, 0):
        r = recs.copy()
        sk.sort_records(r, nan="keep", threads=threads)
        assert_same((r["v"].copy(), r["idx"].copy()), want, keys)


@pytest.mark.parametrize("threads", [1, 2, 0, 64])
def test_more_threads_than_rows(threads):
    keys, _ = pattern("normal", 3, 8)
    assert_same(sk.sort(keys, threads=threads), model(keys), keys)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("shape", [(1000,), (2, 3), (), (0,), (2, 0)])
def test_sort_records_in_place(n, shape):
    keys, nans = pattern("special+nan", int(np.prod(shape)), n, seed=6)
    keys = keys.reshape(shape + (n,))
    idx = np.random.default_rng(7).integers(0, 2**32, keys.shape, dtype=np.uint32)
    recs = np.empty(keys.shape, sk.RECORD)
    recs["v"], recs["idx"] = keys, idx
    where = recs.__array_interface__["data"][0]
    assert sk.sort_records(recs, nan="keep") is None
    assert recs.__array_interface__["data"][0] == where
    assert_same((recs["v"].copy(), recs["idx"].copy()), model(keys, idx), keys)


# Run in a fresh process: the path is chosen at the first sort.
CHILD = """
import sys, numpy as np, sortkernels as sk
keys = dict(np.load(sys.argv[1]))
out = {}
for n, k in keys.items():
    for t in (1, 0):
        out[f"{n}-{t}-keys"], out[f"{n}-{t}-idx"] = sk.sort(k, nan="keep", threads=t)
np.savez(sys.argv[2], **out)
print(sk.target())
"""


@pytest.mark.parametrize("cap", ["sse2", "avx2", None])
def test_every_path_gives_the_same_bytes(cap, tmp_path):
    # Rows enough for the wide vectors and for several threads, with tails.
    keys = {str(n): pattern("special+nan", 131072 // n * 3 + 5, n, seed=n)[0] for n in SIZES}
    np.savez(tmp_path / "in.npz", **keys)
    env = {k: v for k, v in os.environ.items() if k != "SORTKERNELS_TARGET"}
    if cap:
        env["SORTKERNELS_TARGET"] = cap
    run = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "in.npz"),
                          str(tmp_path / "out.npz")], env=env, capture_output=True,
                         text=True, check=True)
    target = run.stdout.strip()
    assert target in ("avx2", "sse2")
    if cap == "sse2":
        assert target == "sse2"
    got = np.load(tmp_path / "out.npz")
    for n, k in keys.items():
        for t in (1, 0):
            assert_same((got[f"{n}-{t}-keys"], got[f"{n}-{t}-idx"]), model(k), k)


def test_target_names_a_path():
    assert sk.target() in ("avx2", "sse2")


def test_version_is_the_package_version():
    # The extension takes it from CMake's config header, the package
    # metadata from CMakeLists.txt: both are the CMake project version.
    assert sk.__version__ == importlib.metadata.version("sortkernels")
    assert all(p.isdigit() for p in sk.__version__.split("."))


# Bad calls of sort: each must raise, with a message giving the expected
# form, and leave its arguments unchanged.
K4 = np.arange(16, dtype=np.float32).reshape(4, 4)
U4 = np.zeros((4, 4), np.uint32)
SORT_ERRORS = [
    ("float64", (K4.astype(np.float64),), {}, TypeError, "float32 explicitly|Cast explicitly"),
    ("int32", (K4.astype(np.int32),), {}, TypeError, "float32"),
    ("float16", (K4.astype(np.float16),), {}, TypeError, "float32"),
    ("big-endian", (K4.astype(">f4"),), {}, TypeError, "float32"),
    ("list", ([1.0, 2.0, 3.0, 4.0],), {}, TypeError, "float32"),
    ("records", (np.zeros((2, 4), sk.RECORD),), {}, TypeError, "float32"),
    ("n = 5", (np.zeros((2, 5), np.float32),), {}, ValueError, "n = 4, 8 or 12"),
    ("n = 16", (np.zeros(16, np.float32),), {}, ValueError, "n = 4, 8 or 12"),
    ("n = 0", (np.zeros((4, 0), np.float32),), {}, ValueError, "n = 4, 8 or 12"),
    ("0-d", (np.float32(1),), {}, ValueError, r"shape \(\.\.\., n\)"),
    ("idx int64", (K4, U4.astype(np.int64)), {}, TypeError, "uint32"),
    ("idx int32", (K4, U4.astype(np.int32)), {}, TypeError, "uint32"),
    ("idx uint64", (K4, U4.astype(np.uint64)), {}, TypeError, "uint32"),
    ("idx float32", (K4, U4.astype(np.float32)), {}, TypeError, "uint32"),
    ("idx big-endian", (K4, U4.astype(">u4")), {}, TypeError, "uint32"),
    ("idx shape", (K4, np.zeros((2, 8), np.uint32)), {}, ValueError, "shape of keys"),
    ("idx broadcast", (K4, U4[0]), {}, ValueError, "shape of keys"),
    ("nan other", (K4,), {"nan": "ignore"}, ValueError, "'raise' or 'keep'"),
    ("nan None", (K4,), {"nan": None}, ValueError, "'raise' or 'keep'"),
    ("nan bool", (K4,), {"nan": True}, ValueError, "'raise' or 'keep'"),
    ("threads < 0", (K4,), {"threads": -1}, ValueError, ">= 0"),
    ("threads float", (K4,), {"threads": 1.5}, TypeError, "int >= 0"),
    ("threads str", (K4,), {"threads": "2"}, TypeError, "int >= 0"),
    ("threads bool", (K4,), {"threads": True}, TypeError, "int >= 0"),
    ("threads None", (K4,), {"threads": None}, TypeError, "int >= 0"),
]


@pytest.mark.parametrize("args, kwargs, exc, match",
                         [c[1:] for c in SORT_ERRORS], ids=[c[0] for c in SORT_ERRORS])
def test_sort_errors(args, kwargs, exc, match):
    before = [np.array(a, copy=True) for a in args]
    with pytest.raises(exc, match=match):
        sk.sort(*args, **kwargs)
    for a, b in zip(args, before):
        assert np.asarray(a).tobytes() == b.tobytes()


# NaN keys with nan="raise": the first row holding one, by its index in the
# leading axes, is named.
NAN_CASES = [
    ((4,), [()], "the row"),
    ((5, 8), [(3, 1), (4, 0)], r"row \(3,\)"),
    ((2, 3, 12), [(1, 2, 11), (1, 1, 0), (1, 2, 0)], r"row \(1, 1\)"),
    ((2, 3, 12), [(0, 0, 0)], r"row \(0, 0\)"),
    ((3000, 4), [(2999, 3)], r"row \(2999,\)"),
    # With threads=0, NaNs in the ranges of several threads: the first wins.
    ((300000, 4), [(299999, 0), (200000, 2), (100000, 1)], r"row \(100000,\)"),
]


@pytest.mark.parametrize("shape, at, match", NAN_CASES)
@pytest.mark.parametrize("threads", [1, 0])
def test_nan_raises_naming_the_first_row(shape, at, match, threads):
    keys = np.random.default_rng(8).standard_normal(shape).astype(np.float32)
    for a in at:
        keys[a if len(a) == len(shape) else a + (0,)] = np.float32("nan")
    recs = np.empty(shape, sk.RECORD)
    recs["v"], recs["idx"] = keys, 7
    before = keys.copy(), recs.copy()
    with pytest.raises(ValueError, match=match + " holds a NaN"):
        sk.sort(keys, threads=threads)
    with pytest.raises(ValueError, match=match + " holds a NaN"):
        sk.sort(keys[::-1][::-1], np.zeros(shape, np.uint32), threads=threads)
    with pytest.raises(ValueError, match=match + " holds a NaN"):
        sk.sort_records(recs, threads=threads)
    assert np.array_equal(bits(keys), bits(before[0]))
    assert np.array_equal(recs.view(np.uint64), before[1].view(np.uint64))


def filled(shape, dtype=sk.RECORD):
    """An array of random bytes: a sort that ran anyway would show."""
    dtype = np.dtype(dtype)
    size = int(np.prod(shape)) * dtype.itemsize
    raw = np.random.default_rng(9).integers(0, 256, size, dtype=np.uint8)
    return raw.view(dtype).reshape(shape)


def readonly(a):
    a.setflags(write=False)
    return a


PADDED = np.dtype({"names": ["v", "idx"], "formats": ["<f4", "<u4"], "offsets": [0, 4],
                   "itemsize": 12})
RECORD_ERRORS = [
    ("read-only", lambda: readonly(filled((3, 8))), ValueError, "writable"),
    ("every other row", lambda: filled((6, 8))[::2], ValueError, "C-contiguous"),
    ("rows reversed", lambda: filled((6, 8))[::-1], ValueError, "C-contiguous"),
    ("Fortran order", lambda: np.asfortranarray(filled((3, 8))), ValueError, "C-contiguous"),
    ("float32", lambda: filled((3, 8), np.float32), TypeError, "dtype"),
    ("fields swapped", lambda: filled((3, 8), [("idx", "<u4"), ("v", "<f4")]), TypeError, "dtype"),
    ("v float64", lambda: filled((3, 8), [("v", "<f8"), ("idx", "<u4")]), TypeError, "dtype"),
    ("idx int32", lambda: filled((3, 8), [("v", "<f4"), ("idx", "<i4")]), TypeError, "dtype"),
    ("other names", lambda: filled((3, 8), [("key", "<f4"), ("idx", "<u4")]), TypeError, "dtype"),
    ("big-endian", lambda: filled((3, 8), [("v", ">f4"), ("idx", ">u4")]), TypeError, "dtype"),
    ("padded", lambda: filled((3, 8), PADDED), TypeError, "dtype"),
    ("n = 6", lambda: filled((3, 6)), ValueError, "n = 4, 8 or 12"),
    ("list", lambda: [(1.0, 0)] * 4, TypeError, "numpy array"),
]


@pytest.mark.parametrize("make, exc, match", [c[1:] for c in RECORD_ERRORS],
                         ids=[c[0] for c in RECORD_ERRORS])
def test_sort_records_errors(make, exc, match):
    recs = make()
    before = np.array(recs, copy=True)
    with pytest.raises(exc, match=match):
        sk.sort_records(recs, nan="keep")
    assert np.asarray(recs).tobytes() == before.tobytes()


def test_sort_records_bad_nan():
    recs = filled((1, 4))
    before = recs.copy()
    with pytest.raises(ValueError, match="'raise' or 'keep'"):
        sk.sort_records(recs, nan="no")
    assert np.array_equal(recs.view(np.uint64), before.view(np.uint64))


# Keys as bits: any pattern, often a special one or a NaN.
key_bits = st.one_of(st.integers(0, 2**32 - 1), st.sampled_from(SPECIAL.tolist()),
                     st.sampled_from(NANS.tolist()))


@settings(max_examples=300, deadline=None, database=None)
@given(data=st.data())
def test_any_shape_strides_and_bits(data):
    n = data.draw(st.sampled_from(SIZES), label="n")
    lead = data.draw(hnp.array_shapes(min_dims=0, max_dims=3, min_side=0, max_side=5),
                     label="leading shape")
    shape = lead + (n,)
    # Lay the array out in a drawn axis order, then view it with drawn steps.
    order = data.draw(st.permutations(range(len(shape))), label="axis order")
    base = data.draw(hnp.arrays(np.uint32, [shape[a] for a in order], elements=key_bits))
    keys = base.view(np.float32).transpose(np.argsort(order))
    steps = data.draw(st.tuples(*[st.sampled_from([1, -1]) for _ in shape]), label="steps")
    keys = keys[tuple(slice(None, None, s) for s in steps)]
    idx = data.draw(hnp.arrays(np.uint32, shape))
    threads = data.draw(st.sampled_from([1, 2, 0]), label="threads")
    assert_same(sk.sort(keys, idx, nan="keep", threads=threads), model(keys, idx), keys)
