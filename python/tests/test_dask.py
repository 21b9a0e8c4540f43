"""sortkernels on Dask arrays, sorted by the worker processes of a local
cluster, against sort on the whole array, bit for bit; the refusals, all at
the call, before any graph runs."""
import os
import re

import numpy as np
import pytest

import sortkernels as sk
from test_sort import samebytes

da = pytest.importorskip("dask.array")
dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")

SIZES = [4, 8, 12]

# Debian's tornado and distributed disagree about event loops; harmless here.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def keys(rows, n, seed):
    # Any bit patterns, NaNs among them.
    u = np.random.default_rng(seed).integers(0, 2**32, (rows, n), dtype=np.uint32)
    return u.view(np.float32)


def same(a, b):
    return np.array_equal(np.asarray(a).view(np.uint32), np.asarray(b).view(np.uint32))


@pytest.fixture(scope="module")
def client():
    # Two worker processes on loopback, one thread each; closed at the end.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as c:
        pids = set(c.run(os.getpid).values())
        assert len(pids) == 2 and os.getpid() not in pids
        yield c


@pytest.mark.parametrize("n", SIZES)
def test_both_forms_on_the_cluster(client, n):
    a = keys(30001, n, n)
    i = np.random.default_rng(1).integers(0, 2**32, a.shape, dtype=np.uint32)
    x = da.from_array(a, chunks=(4096, n))  # uneven last chunk
    y = da.from_array(i, chunks=(1000, n))  # other chunks: rechunked to those of x
    for desc in (True, False):
        # Both outputs from one graph: each chunk sorted once, on a worker.
        k, j = sk.dask_sort(x, y, descending=desc, nan="keep", stable=False)
        gk, gj = client.compute([k, j], sync=True)
        wk, wj = sk.sort(a, i, descending=desc, nan="keep", stable=False)
        assert same(gk, wk) and np.array_equal(gj, wj)
        r = client.compute(sk.dask_sort(x, descending=desc, nan="keep", records=True, stable=False),
                           sync=True)
        wk, wj = sk.sort(a, descending=desc, nan="keep", stable=False)
        assert r.dtype == sk.RECORD and same(r["v"], wk) and np.array_equal(r["idx"], wj)
        # With idx given, its field is what sort gives for idx.
        r = client.compute(sk.dask_sort(x, y, descending=desc, nan="keep", records=True,
                                        stable=False), sync=True)
        wk, wj = sk.sort(a, i, descending=desc, nan="keep", stable=False)
        assert r.dtype == sk.RECORD and same(r["v"], wk) and np.array_equal(r["idx"], wj)
    assert set(client.run(lambda: sk.__version__).values()) == {sk.__version__}


def test_axis_and_chunked_leading_axes(client):
    a = keys(2 * 3000, 8, 2).reshape(2, 3000, 8).transpose(0, 2, 1)  # runs on axis 1
    x = da.from_array(a, chunks=(1, 8, 700))
    k, j = sk.dask_sort(x, axis=1, nan="keep", stable=False)
    gk, gj = client.compute([k, j], sync=True)
    wk, wj = sk.sort(a, axis=1, nan="keep", stable=False)
    assert same(gk, wk) and np.array_equal(gj, wj)


def test_map_blocks_as_documented(client):
    # The README's recipe, on a 3-D array chunked along both leading axes.
    a = keys(2 * 5000, 12, 1).reshape(2, 5000, 12)
    x = da.from_array(a, chunks=(1, 1000, 12))
    srt = x.map_blocks(lambda b: sk.sort_keys(b, nan="keep", stable=False), dtype=np.float32)
    got = client.compute(srt, sync=True)
    assert same(got, sk.sort_keys(a, nan="keep", stable=False))


@pytest.mark.parametrize("shape, chunks, at, axis", [
    ((1000, 4), (500, 4), (700, 2), -1),
    ((4, 300, 8), (3, 100, 8), (3, 250, 0), -1),
    ((12,), (12,), (5,), -1),
    ((8, 300), (8, 70), (3, 211), 0),
])
def test_nan_names_the_row(client, shape, chunks, at, axis):
    a = np.ones(shape, np.float32)
    a[at] = np.nan
    k, _ = sk.dask_sort(da.from_array(a, chunks=chunks), axis=axis, stable=False)
    row = at[:axis % len(shape)] + at[axis % len(shape) + 1:]
    where = f"row {row}" if row else "the run"
    with pytest.raises(ValueError, match=rf"{re.escape(where)} .*holds a NaN"):
        client.compute(k, sync=True)


def test_nan_with_unknown_chunk_sizes_names_chunk_and_row(client):
    a = np.ones((100, 4), np.float32)
    a[60, 1] = np.nan
    x = da.from_array(a, chunks=(25, 4))
    keep = da.from_array(np.arange(100) % 2 == 0, chunks=25)
    y = x[keep]  # rows 0, 2, 4, ...: chunk sizes unknown
    assert np.isnan(y.chunks[0][0])
    k, _ = sk.dask_sort(y, stable=False)
    # Row 60 is the 30th kept row, the 5th of chunk 2 (rows 50 .. 74).
    with pytest.raises(ValueError, match=r"chunk \(2, 0\), row \(5,\) within it .*NaN"):
        client.compute(k, sync=True)


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler:UserWarning")
def test_process_scheduler():
    # Dask's process scheduler hands each worker its chunks pickled, their
    # dtypes other objects than the worker's own np.float32 and np.uint32.
    a = keys(3000, 8, 3)
    i = np.random.default_rng(4).integers(0, 2**32, a.shape, dtype=np.uint32)
    x, y = da.from_array(a, chunks=(1000, 8)), da.from_array(i, chunks=(1000, 8))
    k, j = sk.dask_sort(x, y, nan="keep", stable=False)
    r = sk.dask_sort(x, y, nan="keep", records=True, stable=False)
    gk, gj, gr = dask.compute(k, j, r, scheduler="processes", num_workers=2)
    wk, wj = sk.sort(a, i, nan="keep", stable=False)
    assert same(gk, wk) and np.array_equal(gj, wj)
    assert same(gr["v"], wk) and np.array_equal(gr["idx"], wj)


def masked_rows(chunks, seed=5):
    """Keys and indices of 258 rows kept of 300, chunks (chunks, 8) before;
    the rows kept, and the mask as a Dask array of those chunks."""
    a = keys(300, 8, seed)
    i = np.random.default_rng(seed).integers(0, 2**32, a.shape, dtype=np.uint32)
    keep = np.arange(300) % 7 != 0
    mask = da.from_array(keep, chunks=chunks)
    return a, i, keep, mask


def test_unknown_chunk_sizes_with_idx_alike(client):
    # keys and idx both indexed by one mask: chunks of unknown size, alike.
    a, i, keep, mask = masked_rows(50)
    x = da.from_array(a, chunks=(50, 8))[mask]
    y = da.from_array(i, chunks=(50, 8))[mask]
    assert np.isnan(x.shape[0]) and np.isnan(y.shape[0])
    k, j = sk.dask_sort(x, y, nan="keep", stable=False)
    gk, gj = client.compute([k, j], sync=True)
    wk, wj = sk.sort(a[keep], i[keep], nan="keep", stable=False)
    assert same(gk, wk) and np.array_equal(gj, wj)


def test_unknown_chunk_sizes_that_differ_in_fact(client):
    # The same grid, each chunk of unknown size, but not the same sizes:
    # found where the chunks are sorted, and named.
    a, i, keep, mask = masked_rows(50)
    x = da.from_array(a, chunks=(50, 8))[mask]
    other = da.from_array(np.roll(keep, 1), chunks=50)
    y = da.from_array(i, chunks=(50, 8))[other]
    k, _ = sk.dask_sort(x, y, nan="keep", stable=False)
    with pytest.raises(ValueError, match=r"chunk \(\d+, 0\) of idx has shape \(\d+, 8\), "
                                         r"that of keys \(\d+, 8\)"):
        client.compute(k, sync=True)


# Chunks of unknown size that cannot be matched: refused at the call, the
# message true of both arrays (no shape of keys that they do not have).
def unmatched():
    a, i, keep, mask = masked_rows(50)
    x = da.from_array(a, chunks=(50, 8))
    y = da.from_array(i, chunks=(30, 8))
    return [
        ("keys unknown, idx known", x[mask], y[keep], r"keys \(axis 0\) has chunks of "
         r"unknown size.*keys\.compute_chunk_sizes\(\) first"),
        ("keys known, idx unknown", x[keep], y[da.from_array(keep, chunks=30)],
         r"idx \(axis 0\) has chunks.*idx\.compute_chunk_sizes\(\) first"),
        ("both unknown, chunked otherwise", x[mask], y[da.from_array(keep, chunks=30)],
         r"keys \(axis 0\) and idx \(axis 0\) have chunks of unknown size.*"
         r"keys\.compute_chunk_sizes\(\) and idx\.compute_chunk_sizes\(\)"),
    ]


@pytest.mark.parametrize("case", range(3), ids=[c[0] for c in unmatched()])
def test_unknown_chunk_sizes_unmatched(client, case):
    _, x, y, match = unmatched()[case]
    with pytest.raises(ValueError, match="idx is not chunked as keys, and " + match) as e:
        sk.dask_sort(x, y, stable=False)
    assert "nan" not in str(e.value)
    # With the sizes computed, the same arrays are taken, idx rechunked.
    x, y = x.compute_chunk_sizes(), y.compute_chunk_sizes()
    k, j = sk.dask_sort(x, y, nan="keep", stable=False)
    wk, wj = sk.sort(x.compute(), y.compute(), nan="keep", stable=False)
    gk, gj = client.compute([k, j], sync=True)
    assert same(gk, wk) and np.array_equal(gj, wj)


def never(block):
    raise AssertionError("a chunk was computed")


def lazy(shape, chunks, dtype=np.float32, meta=None):
    """A Dask array whose chunks fail the test if any is ever computed."""
    z = da.zeros(shape, dtype=dtype, chunks=chunks)
    return z.map_blocks(never, dtype=dtype, meta=meta)


ok = (10, 8), (5, 8)
DASK_ERRORS = [
    ("run split", lambda: [lazy((10, 8), (5, 4))], {}, ValueError, r"split its runs.*rechunk"),
    ("run split on axis 0", lambda: [lazy((8, 10), (4, 10))], {"axis": 0}, ValueError,
     "split its runs"),
    ("float64", lambda: [lazy(*ok, dtype=np.float64)], {}, TypeError, "float32"),
    ("masked chunks", lambda: [lazy(*ok, meta=np.ma.masked_array(np.zeros((0, 0),
                                                                          np.float32)))],
     {}, TypeError, "masked"),
    ("n = 33", lambda: [lazy((10, 33), (5, 33))], {}, ValueError, "up to 32"),
    ("axis out of range", lambda: [lazy(*ok)], {"axis": 2}, ValueError, "out of bounds"),
    ("axis float", lambda: [lazy(*ok)], {"axis": 0.5}, TypeError, "axis must be an int"),
    ("numpy", lambda: [np.zeros((10, 8), np.float32)], {}, TypeError, "dask array"),
    ("idx int32", lambda: [lazy(*ok), lazy(*ok, dtype=np.int32)], {}, TypeError, "uint32"),
    ("idx shape", lambda: [lazy(*ok), lazy((10, 4), (5, 4), dtype=np.uint32)], {},
     ValueError, "shape of keys"),
    ("idx numpy", lambda: [lazy(*ok), np.zeros((10, 8), np.uint32)], {}, TypeError,
     "dask array"),
    ("nan", lambda: [lazy(*ok)], {"nan": "drop"}, ValueError, "'raise' or 'keep'"),
    ("threads", lambda: [lazy(*ok)], {"threads": -1}, ValueError, ">= 0"),
    ("threads bool", lambda: [lazy(*ok)], {"threads": False}, TypeError, "int >= 0"),
    ("descending", lambda: [lazy(*ok)], {"descending": "up"}, TypeError, "True or False"),
    ("records", lambda: [lazy(*ok)], {"records": 1}, TypeError, "True or False"),
]


@pytest.mark.parametrize("make, kwargs, exc, match", [c[1:] for c in DASK_ERRORS],
                         ids=[c[0] for c in DASK_ERRORS])
def test_refusals_at_the_call(make, kwargs, exc, match):
    with pytest.raises(exc, match=match):
        sk.dask_sort(*make(), **kwargs, stable=False)


# The stable order: every key dtype, idx of any dtype, both forms of result.
STABLE_DTYPES = [np.float32, np.float64, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                 np.uint64]


@pytest.mark.parametrize("dt", STABLE_DTYPES, ids=[np.dtype(d).name for d in STABLE_DTYPES])
def test_stable_on_the_cluster(client, dt):
    u = np.random.default_rng(7).integers(0, 8, (3001, 13), dtype=np.uint8)
    a = u.astype(dt) if np.dtype(dt).kind != "f" else np.where(u == 7, np.nan, u - 3.0).astype(dt)
    i = np.random.default_rng(8).integers(0, 256, (3001, 13 * 3), dtype=np.uint8).view("S3")
    x, y = da.from_array(a, chunks=(700, 13)), da.from_array(i, chunks=(1000, 13))
    for desc in (True, False):
        k, j = sk.dask_sort(x, descending=desc)
        assert k.dtype == a.dtype and j.dtype == np.intp
        gk, gj = client.compute([k, j], sync=True)
        wk, wj = sk.sort(a, descending=desc)
        assert samebytes(gk, wk) and np.array_equal(gj, wj)
        if not desc:
            assert np.array_equal(gj, np.argsort(a, axis=-1, kind="stable"))
        k, j = sk.dask_sort(x, y, descending=desc)
        gk, gj = client.compute([k, j], sync=True)
        wk, wj = sk.sort(a, i, descending=desc)
        assert gj.dtype == i.dtype and samebytes(gk, wk) and np.array_equal(gj, wj)
        r = client.compute(sk.dask_sort(x, y, descending=desc, records=True), sync=True)
        assert r.dtype.names == ("v", "idx") and r["idx"].dtype == i.dtype
        assert samebytes(r["v"], wk) and np.array_equal(r["idx"], wj)


STABLE_DASK_ERRORS = [
    ("int8", lambda: [lazy(*ok, dtype=np.int8)], {}, TypeError,
     "float32, float64, int16, uint16, int32, uint32, int64 or uint64"),
    ("big-endian", lambda: [lazy(*ok, dtype=">i4")], {}, TypeError, "byte order"),
    ("idx object", lambda: [lazy(*ok), lazy(*ok, dtype=object)], {}, TypeError,
     "Python objects"),
    ("stable str", lambda: [lazy(*ok)], {"stable": "no"}, TypeError, "stable must be True"),
    ("network order of int32", lambda: [lazy(*ok, dtype=np.int32)], {"stable": False},
     TypeError, "must hold float32"),
    ("nan", lambda: [lazy(*ok)], {"nan": "drop"}, ValueError, "'raise' or 'keep'"),
]


@pytest.mark.parametrize("make, kwargs, exc, match", [c[1:] for c in STABLE_DASK_ERRORS],
                         ids=[c[0] for c in STABLE_DASK_ERRORS])
def test_stable_refusals_at_the_call(make, kwargs, exc, match):
    with pytest.raises(exc, match=match):
        sk.dask_sort(*make(), **kwargs)


def ragged(seed, nseg, mean):
    """Poisson lengths, short and long (some past any chunk below), keys with
    many ties, and their offsets."""
    g = np.random.default_rng(seed)
    lens = g.poisson(mean, nseg)
    lens[::37] = 300
    o = np.concatenate([[0], np.cumsum(lens)])
    return g.integers(-3, 4, int(o[-1])).astype(np.int32), o


@pytest.mark.parametrize("chunk", [40, 1000, 10**6])
def test_segments_on_the_cluster(client, chunk):
    k, o = ragged(chunk, 300, 20)
    i = np.arange(k.size, dtype=np.int64)
    x, y = da.from_array(k, chunks=chunk), da.from_array(i, chunks=7 * chunk + 3)
    for desc in (True, False):
        gk, gi = client.compute(list(sk.dask_sort_segments(x, o, y, descending=desc)),
                                sync=True)
        wk, wi = sk.sort_segments(k, o, i, descending=desc)
        assert samebytes(gk, wk) and np.array_equal(gi, wi)
        assert samebytes(client.compute(sk.dask_sort_segments(x, o, descending=desc),
                                        sync=True), wk)
    # Chunks cut at segment bounds only: every segment whole in one.
    got = sk.dask_sort_segments(x, o)
    assert np.isin(np.cumsum(got.chunks[0]), o).all()
    empty = sk.dask_sort_segments(da.from_array(k[:0]), [0])
    assert empty.compute().size == 0


SEGMENT_DASK_ERRORS = [
    ("not dask", lambda: [np.zeros(10, np.int32), [0, 10]], TypeError, "dask array"),
    ("2-D", lambda: [lazy((10, 2), (5, 2), np.int32), [0, 10]], ValueError, "1-D"),
    ("int8", lambda: [lazy((10,), (5,), np.int8), [0, 10]], TypeError, "int16"),
    ("offsets short", lambda: [lazy((10,), (5,), np.int32), [0, 9]], ValueError, "from 0"),
    ("offsets falling", lambda: [lazy((10,), (5,), np.int32), [0, 6, 4, 10]], ValueError,
     "must not fall"),
    ("idx shape", lambda: [lazy((10,), (5,), np.int32), [0, 10], lazy((9,), (5,))],
     ValueError, "shape of keys"),
    ("unknown chunks", lambda: [(lambda z: z[z > 0])(lazy((10,), (5,), np.int32)), [0, 10]],
     ValueError, "compute_chunk_sizes"),
]


@pytest.mark.parametrize("make, exc, match", [c[1:] for c in SEGMENT_DASK_ERRORS],
                         ids=[c[0] for c in SEGMENT_DASK_ERRORS])
def test_segment_refusals_at_the_call(make, exc, match):
    with pytest.raises(exc, match=match):
        sk.dask_sort_segments(*make())
