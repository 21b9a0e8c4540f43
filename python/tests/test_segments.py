"""Rows of any length and the segments of one array in the stable order,
against numpy's stable sort row by row and segment by segment, bit for bit:
every key dtype, both orders, idx of several item sizes, layouts, out= and
in place, threads; sort_csr_indices against scipy's sort_indices; the
refusals, each leaving every argument as it was."""
import numpy as np
import pytest

import sortkernels as sk
from test_sort import FORMS, call, frozen, readonly, samebytes, unchanged
from test_stable import DTYPES, DTYPE_IDS, assert_same, bits, expected, pattern, some

LONG = [33, 47, 64, 100, 257, 1000, 5000]


@pytest.mark.parametrize("name", ["special", "ties", "bits"])
@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
def test_long_rows_are_numpys_stable_sort(dt, name):
    for n in LONG:
        keys = pattern(name, dt, 3 if n < 1000 else 1, n, seed=n)
        idx = np.random.default_rng(n).integers(0, 2**32, keys.shape, dtype=np.uint32)
        asc = expected(keys, descending=False)
        assert np.array_equal(asc[1], np.argsort(keys, axis=-1, kind="stable"))
        for k, (entry, withidx, out) in enumerate(FORMS):
            desc = (k + n) % 2 == 0
            kk, ii = keys.copy(), idx.copy() if withidx else None
            got = call(entry, kk, ii, out, stable=True, descending=desc)
            assert_same(got, expected(keys, idx if withidx else None, descending=desc), keys,
                        f"{dt} n={n} {entry} idx={withidx} out={out} descending={desc}")
            if out != "inplace":
                assert np.array_equal(bits(kk), bits(keys))


@pytest.mark.parametrize("pos", [np.int16, np.uint32, np.int64, np.uint8])
def test_long_rows_on_any_axis_layout_and_position_dtype(pos):
    # Runs along axis 0 of a Fortran-ordered and a strided array, positions
    # into out= of any integer dtype that holds them.
    base = pattern("ties", np.float64, 4, 300, seed=9).T.copy()  # (300, 4)
    for keys in (np.asfortranarray(base), base[::-1, ::2]):
        want = expected(keys, axis=0, descending=True)
        if np.iinfo(pos).max < keys.shape[0] - 1:
            before = frozen(keys)
            with pytest.raises(ValueError, match="do not fit"):
                sk.sort(keys, axis=0, out=(np.empty_like(keys), np.empty(keys.shape, pos)))
            assert unchanged(keys, before)
            continue
        o = (np.empty_like(keys), np.empty(keys.shape, pos)[::-1])
        got = sk.sort(keys, axis=0, out=o, threads=3)
        assert got[0] is o[0] and got[1] is o[1]
        assert_same(got, want, keys, f"positions into {np.dtype(pos)}")


def test_long_rows_in_threads_and_idx_in_place():
    keys = pattern("special", np.int32, 64, 200, seed=4)
    idx = some("V3", keys.shape, 5)
    want = expected(keys, idx, descending=False)
    for threads in (1, 4):
        k, i = keys.copy(), idx.copy()
        got = sk.sort(k, i, out=(k, i), descending=False, threads=threads)
        assert got[0] is k and got[1] is i
        assert_same(got, want, keys, f"in place, {threads} threads")


def segments(rng, count, mean, extra=()):
    """Offsets of count segments of lengths around mean, every length 0 ..
    40 among them, and those of extra."""
    lens = list(range(41)) + list(rng.poisson(mean, count)) + list(extra)
    rng.shuffle(lens)
    return np.concatenate([[0], np.cumsum(lens)])


def bysegment(keys, offsets, idx=None, descending=True):
    """numpy's answer, segment by segment: the keys, and idx or the
    positions."""
    ks, ps = [np.zeros(0, keys.dtype)], [np.zeros(0, np.intp if idx is None else idx.dtype)]
    for a, b in zip(offsets[:-1], offsets[1:]):
        k, p = expected(keys[a:b], None if idx is None else idx[a:b], descending=descending)
        ks.append(k)
        ps.append(p)
    return np.concatenate(ks), np.concatenate(ps)


OFFSET_DTYPES = [np.int32, np.uint32, np.int64, np.uint64, np.int16]


@pytest.mark.parametrize("dt", DTYPES, ids=DTYPE_IDS)
def test_segments_are_numpys_stable_sort(dt):
    rng = np.random.default_rng(np.dtype(dt).num)
    cases = [segments(rng, 400, 4), segments(rng, 60, 30, [33, 100, 1000]),
             np.array([0]), np.array([0, 0, 0])]
    idxs = [None, np.uint32, "V3", np.float64]
    for c, offs in enumerate(cases):
        keys = pattern(["ties", "special", "bits"][c % 3], dt, 1, int(offs[-1]), seed=c)[0]
        for k, idt in enumerate(idxs):
            offsets = offs.astype(OFFSET_DTYPES[(c + k) % len(OFFSET_DTYPES)])
            desc = (c + k) % 2 == 0
            idx = None if idt is None else some(idt, keys.shape, k)
            want = bysegment(keys, offs, idx, desc)
            if np.dtype(offsets.dtype).itemsize == 2 and offs[-1] > 2**15 - 1:
                continue
            what = f"{dt} case {c} idx {idt} offsets {offsets.dtype} descending={desc}"
            got = sk.sort_segments(keys, offsets, idx, descending=desc, threads=1 + k)
            assert_same((got, None) if idx is None else got, want, keys, what)
            assert_same((None, sk.argsort_segments(keys, offsets, descending=desc)),
                        bysegment(keys, offs, None, desc), keys, what)
            # In place, idx too; and into out= of a strided layout.
            kk, ii = keys.copy(), None if idx is None else idx.copy()
            got = sk.sort_segments(kk, offsets, ii, descending=desc,
                                   out=kk if ii is None else (kk, ii))
            assert (got is kk) if ii is None else (got[0] is kk and got[1] is ii)
            assert_same((kk, ii), want, keys, what + " in place")
            o = np.empty(2 * keys.size, np.intp)[::2]
            assert sk.argsort_segments(keys, offsets, descending=desc, out=o) is o
            assert_same((None, o), bysegment(keys, offs, None, desc), keys, what + " strided")
    # Ascending, numpy's own stable sort of each segment.
    keys = pattern("ties", dt, 1, int(cases[0][-1]))[0]
    want = np.concatenate([np.sort(keys[a:b], kind="stable")
                           for a, b in zip(cases[0][:-1], cases[0][1:])])
    assert samebytes(bits(sk.sort_segments(keys, cases[0], descending=False)), bits(want))


def test_segments_in_threads_give_the_same_bytes():
    # Enough keys for four threads, each a range of the segments: short
    # ones, long ones and a very long one.
    rng = np.random.default_rng(8)
    offs = segments(rng, 20000, 12, [3000, 70000])
    keys = pattern("special", np.float32, 1, int(offs[-1]), seed=8)[0]
    idx = some("i8", keys.shape, 9)
    one = sk.sort_segments(keys, offs, idx, descending=False)
    lone = sk.sort(keys[:262144].reshape(8, -1), descending=False)
    for threads in (2, 4):
        got = sk.sort_segments(keys, offs, idx, descending=False, threads=threads)
        assert samebytes(got[0], one[0]) and samebytes(got[1], one[1])
        many = sk.sort(keys[:262144].reshape(8, -1), descending=False, threads=threads)
        assert samebytes(many[0], lone[0]) and samebytes(many[1], lone[1])
    for a, b in zip(offs[:-1:997], offs[1::997]):  # some segments against numpy
        want = expected(keys[a:b], idx[a:b], descending=False)
        assert_same((one[0][a:b], one[1][a:b]), want, keys[a:b], f"segment {a}:{b}")


K = np.arange(10, dtype=np.float64)[::-1].copy()
OFFS = np.array([0, 3, 3, 10])
SEGMENT_ERRORS = [
    ("2-D keys", lambda: (K.reshape(2, 5), OFFS), {}, ValueError, "1-D"),
    ("int8 keys", lambda: (K.astype(np.int8), OFFS), {}, TypeError, "float32"),
    ("float offsets", lambda: (K, OFFS.astype(np.float64)), {}, TypeError, "integers"),
    ("2-D offsets", lambda: (K, OFFS.reshape(2, 2)), {}, ValueError, "1-D"),
    ("no offset", lambda: (K, OFFS[:0]), {}, ValueError, "at least one offset"),
    ("offsets from 1", lambda: (K, OFFS + [1, 0, 0, 0]), {}, ValueError, "from 0"),
    ("offsets short of len", lambda: (K, OFFS - [0, 0, 0, 1]), {}, ValueError, "from 0"),
    ("offsets past len", lambda: (K, np.array([0, 11, 10])), {}, ValueError, "fall"),
    ("offsets fall", lambda: (K, np.array([0, 5, 4, 10])), {}, ValueError,
     r"offsets\[2\] = 4 is below offsets\[1\] = 5"),
    ("negative offset", lambda: (K, np.array([0, -1, 10])), {}, ValueError, "fall"),
    ("network order", lambda: (K, OFFS), {"stable": False}, ValueError, "stable order"),
    ("descending int", lambda: (K, OFFS), {"descending": 1}, TypeError, "True or False"),
    ("idx shape", lambda: (K, OFFS, np.zeros(9)), {}, ValueError, "shape of keys"),
    ("idx object", lambda: (K, OFFS, np.zeros(10, object)), {}, TypeError, "objects"),
    ("out dtype", lambda: (K, OFFS), {"out": np.zeros(10, np.float32)}, TypeError, "float64"),
    ("out read-only", lambda: (K, OFFS), {"out": readonly(np.zeros(10))}, ValueError,
     "read-only"),
    ("out reversed keys", lambda: (K, OFFS), {"out": K[::-1]}, ValueError, "not exactly"),
    ("out not a pair with idx", lambda: (K, OFFS, np.zeros(10)), {"out": np.zeros(10)},
     TypeError, "pair"),
    ("out idx overlaps keys", lambda: (K, OFFS, np.zeros(10)),
     {"out": (np.zeros(10), K.view(np.int64))}, TypeError, "dtype float64"),
    ("out idx is keys", lambda: (K, OFFS, np.zeros(10)), {"out": (np.zeros(10), K)},
     ValueError, "overlaps keys"),
]


@pytest.mark.parametrize("make, kwargs, exc, match", [c[1:] for c in SEGMENT_ERRORS],
                         ids=[c[0] for c in SEGMENT_ERRORS])
def test_segment_refusals(make, kwargs, exc, match):
    args = make()
    outs = kwargs.get("out")
    everything = list(args) + (list(outs) if isinstance(outs, tuple) else [outs])
    before = [frozen(a) for a in everything if a is not None]
    with pytest.raises(exc, match=match):
        sk.sort_segments(*args, **kwargs)
    for a, b in zip([a for a in everything if a is not None], before):
        assert unchanged(a, b)


def test_argsort_segment_refusals():
    with pytest.raises(ValueError, match="do not fit"):
        sk.argsort_segments(np.zeros(300), [0, 300], out=np.zeros(300, np.int8))
    with pytest.raises(TypeError, match="integer dtype"):
        sk.argsort_segments(K, OFFS, out=np.zeros(10))
    with pytest.raises(ValueError, match="overlaps keys"):
        sk.argsort_segments(K, OFFS, out=K.view(np.int64))


def random_matrix(sp, fmt, shape, density, index, dtype, seed):
    """A scipy matrix with its indices shuffled within each row (column),
    an empty row and a full one, of the given index and data dtypes."""
    rng = np.random.default_rng(seed)
    m = sp.random(*shape, density=density, format=fmt, random_state=seed, dtype=np.float64)
    m = m.tolil()
    m[1, :] = 0
    m[2, :] = np.arange(1, shape[1] + 1)
    m = m.asformat(fmt)
    m.indices = m.indices.astype(index)
    m.indptr = m.indptr.astype(index)
    m.data = (m.data * 100).astype(dtype)
    for r in range(len(m.indptr) - 1):
        a, b = m.indptr[r], m.indptr[r + 1]
        p = rng.permutation(b - a)
        m.indices[a:b], m.data[a:b] = m.indices[a:b][p], m.data[a:b][p]
    m.has_sorted_indices = False
    return m


@pytest.mark.parametrize("fmt", ["csr", "csc"])
@pytest.mark.parametrize("index, dtype", [(np.int32, np.float64), (np.int64, np.int8),
                                          (np.int32, np.complex128), (np.int64, np.float32)])
def test_sort_csr_indices_is_scipys_sort_indices(fmt, index, dtype):
    sp = pytest.importorskip("scipy.sparse")
    for seed, (shape, density) in enumerate([((200, 300), 0.05), ((50, 2000), 0.3),
                                             ((300, 40), 0.5)]):
        m = random_matrix(sp, fmt, shape, density, index, dtype, seed)
        want = m.copy()
        want.has_sorted_indices = False
        want.sort_indices()
        ind, data = m.indices, m.data
        assert sk.sort_csr_indices(m, threads=1 + seed) is None
        assert m.has_sorted_indices and m.indices is ind and m.data is data
        # scipy's copy may narrow the index dtype; the values must agree.
        assert m.indices.dtype == index and np.array_equal(m.indices, want.indices)
        assert samebytes(m.data, want.data)
        assert np.array_equal(m.indptr, want.indptr)


def test_sort_csr_indices_refusals():
    sp = pytest.importorskip("scipy.sparse")
    with pytest.raises(TypeError, match="CSR or CSC"):
        sk.sort_csr_indices(sp.coo_matrix(np.eye(3)))
    with pytest.raises(TypeError, match="CSR or CSC"):
        sk.sort_csr_indices(np.eye(3))
    m = sp.csr_matrix(np.eye(3))
    m.indices = m.indices.astype(np.int16)
    with pytest.raises(TypeError, match="int32 or int64"):
        sk.sort_csr_indices(m)


def test_dask_sort_serves_long_rows():
    da = pytest.importorskip("dask.array")
    keys = pattern("ties", np.int16, 30, 100, seed=2)
    d = da.from_array(keys, chunks=(7, 100))
    ko, io = sk.dask_sort(d, descending=False)
    got = (np.asarray(ko.compute(scheduler="sync")), np.asarray(io.compute(scheduler="sync")))
    assert_same(got, expected(keys, descending=False), keys, "dask, rows of 100")
    with pytest.raises(ValueError, match="up to 32"):
        sk.dask_sort(d.astype(np.float32), stable=False)
