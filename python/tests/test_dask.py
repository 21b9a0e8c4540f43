"""sortkernels on Dask arrays, sorted by the worker processes of a local
cluster, against the one-process result, bit for bit."""
import os
import re

import numpy as np
import pytest

import sortkernels as sk

da = pytest.importorskip("dask.array")
distributed = pytest.importorskip("distributed")

SIZES = (4, 8, 12)

# Debian's tornado and distributed disagree about event loops; harmless here.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


def keys(rows, n, seed):
    # Any bit patterns, NaNs among them.
    u = np.random.default_rng(seed).integers(0, 2**32, (rows, n), dtype=np.uint32)
    return u.view(np.float32)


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
def test_dask_sort_on_the_cluster(client, n):
    a = keys(30001, n, n)
    x = da.from_array(a, chunks=(4096, n))  # uneven last chunk
    k, i = sk.dask_sort(x, nan="keep")
    # Both outputs from one graph: each chunk sorted once, on a worker.
    gk, gi = client.compute([k, i], sync=True)
    wk, wi = sk.sort(a, nan="keep")
    assert np.array_equal(gk.view(np.uint32), wk.view(np.uint32))
    assert np.array_equal(gi, wi)
    assert set(client.run(lambda: sk.__version__).values()) == {sk.__version__}


def test_map_blocks_as_documented(client):
    # The README's recipe, on a 3-D array chunked along both leading axes.
    a = keys(2 * 5000, 12, 1).reshape(2, 5000, 12)
    x = da.from_array(a, chunks=(1, 1000, 12))
    srt = x.map_blocks(lambda b: sk.sort(b, nan="keep")[0], dtype=np.float32)
    got = client.compute(srt, sync=True)
    assert np.array_equal(got.view(np.uint32), sk.sort(a, nan="keep")[0].view(np.uint32))


@pytest.mark.parametrize("shape, chunks, at", [
    ((1000, 4), (500, 4), (700, 2)),
    ((4, 300, 8), (3, 100, 8), (3, 250, 0)),
    ((12,), (12,), (5,)),
])
def test_dask_sort_nan_raise_names_the_row(client, shape, chunks, at):
    a = np.ones(shape, np.float32)
    a[at] = np.nan
    k, _ = sk.dask_sort(da.from_array(a, chunks=chunks))
    with pytest.raises(ValueError, match=rf"row {re.escape(str(at[:-1]))} of x holds a NaN"):
        client.compute(k, sync=True)


CHUNK_ERRORS = [
    ("row split", lambda: da.zeros((10, 8), dtype=np.float32, chunks=(5, 4)), ValueError,
     r"split its rows.*rechunk"),
    ("float64", lambda: da.zeros((10, 8), dtype=np.float64, chunks=(5, 8)), TypeError, "float32"),
    ("n = 6", lambda: da.zeros((10, 6), dtype=np.float32, chunks=(5, 6)), ValueError, "4, 8 or 12"),
    ("numpy", lambda: np.zeros((10, 8), np.float32), TypeError, "dask array"),
]


@pytest.mark.parametrize("make, exc, match", [c[1:] for c in CHUNK_ERRORS],
                         ids=[c[0] for c in CHUNK_ERRORS])
def test_dask_sort_refuses(make, exc, match):
    with pytest.raises(exc, match=match):
        sk.dask_sort(make())
