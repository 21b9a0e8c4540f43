"""Sort the rows of numpy arrays of 4, 8 or 12 float32 keys.

Each row is sorted into descending key order by the library's branch-free
sorting networks, an index travelling with each key, exactly as the C
kernels ``sort4``, ``sort8`` and ``sort12`` leave a table: bit for bit, with
the same order among equal keys on every processor and path.

- ``sort(keys, idx=None)`` returns the sorted keys and their indices (by
  default each key's position in its row: the argsort).
- ``sort_records(records)`` sorts, in place, an array of the C record
  layout ``[('v', '<f4'), ('idx', '<u4')]``.
- ``dask_sort(x)`` does the first on a Dask array whose chunks hold whole
  rows.
- ``target()`` names the kernel path in use; ``__version__`` is the
  library's version.

The order: descending; equal keys (``+0.0`` and ``-0.0`` among them) come
out in the network's fixed order, not the input's (the sort is not stable).
A comparator that meets a NaN exchanges its records, so with ``nan="keep"``
a row holding a NaN is permuted but not sorted.
"""
import operator

import numpy as np

from . import _core

__all__ = ["sort", "sort_records", "dask_sort", "target", "RECORD"]

__version__ = _core.__version__

#: The C record: a float32 key ``v``, then a uint32 index ``idx``; 8 bytes.
RECORD = np.dtype([("v", "<f4"), ("idx", "<u4")])

SIZES = (4, 8, 12)


def _nanmode(nan):
    if isinstance(nan, str) and nan in ("raise", "keep"):
        return nan == "keep"
    raise ValueError(f"nan must be 'raise' or 'keep', not {nan!r}")


def _threads(threads):
    if isinstance(threads, (bool, np.bool_)):
        raise TypeError("threads must be an int >= 0 (0: all cores), not a bool")
    try:
        t = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int >= 0 (0: all cores), "
                        f"not {type(threads).__name__}") from None
    if t < 0:
        raise ValueError(f"threads must be >= 0 (0: all cores), not {t}")
    return min(t, 1 << 16)


def _rowlength(shape, what):
    if len(shape) == 0 or shape[-1] not in SIZES:
        raise ValueError(f"{what} must have shape (..., n) with n = 4, 8 or 12 "
                         f"(the last axis is a row); got shape {shape}")


def _nanerror(what, row, shape):
    lead = shape[:-1]
    where = (f"row {tuple(int(i) for i in np.unravel_index(row, lead))}"
             if lead else "the row")
    return ValueError(f"{what}: {where} holds a NaN key; nothing was sorted. "
                      "Pass nan='keep' to sort such rows by the kernels' rule "
                      "(a NaN is exchanged at every comparator it meets)")


def sort(keys, idx=None, *, nan="raise", threads=1):
    """Sort each row of ``keys`` into descending order; return ``(keys, idx)``.

    Parameters
    ----------
    keys : numpy.ndarray of float32, shape (..., n), n = 4, 8 or 12
        The rows to sort, along the last axis; a 1-D array is one row. Any
        leading axes (none, several, of length 0) and any strides are
        accepted. Other dtypes, float64 included, are refused: cast with
        ``keys.astype(np.float32)`` first.
    idx : numpy.ndarray of uint32, same shape as keys, optional
        The index travelling with each key. By default each key's position
        in its row (0 .. n-1), so that the returned ``idx`` is the argsort.
        Other integer dtypes are refused: cast with ``idx.astype(np.uint32)``.
    nan : {"raise", "keep"}
        ``"raise"`` (default): a ValueError naming the first row (its index
        in the leading axes) that holds a NaN key. ``"keep"``: such rows
        come out as the kernels leave them, permuted but not sorted.
    threads : int >= 0
        Split the rows across at most this many threads (0: all cores);
        small arrays use fewer (each thread takes at least 131072 keys, so
        that starting it costs less than its share). The result is the same,
        byte for byte, for every value.

    Returns
    -------
    keys, idx : new C-contiguous arrays, float32 and uint32, of the input's
        shape. Each row is the row's records in descending key order, as the
        C kernels leave them, bit for bit. The input is never changed.

    Raises
    ------
    TypeError
        keys not float32, idx not uint32, threads not an int.
    ValueError
        last axis not 4, 8 or 12; idx of another shape; a NaN with
        ``nan="raise"``; a bad ``nan`` or ``threads``.

    The GIL is released while sorting.
    """
    keepnan = _nanmode(nan)
    nthreads = _threads(threads)
    k = np.asarray(keys)
    if k.dtype != np.float32 or not k.dtype.isnative:
        raise TypeError(f"keys must be a float32 array; got dtype {k.dtype}. "
                        "Cast explicitly, e.g. keys.astype(np.float32); "
                        "nothing is cast silently")
    _rowlength(k.shape, "keys")
    if idx is not None:
        i = np.asarray(idx)
        if i.dtype != np.uint32 or not i.dtype.isnative:
            raise TypeError(f"idx must be a uint32 array of the shape of keys "
                            f"{k.shape}; got dtype {i.dtype}. Cast explicitly, "
                            "e.g. idx.astype(np.uint32)")
        if i.shape != k.shape:
            raise ValueError(f"idx must have the shape of keys {k.shape}; "
                             f"got shape {i.shape}")
        idx = i
    ok, oi, bad = _core.sort(k, idx, keepnan, nthreads)
    if bad is not None:
        raise _nanerror("sort", bad, k.shape)
    return ok, oi


def sort_records(records, *, nan="raise", threads=1):
    """Sort each row of a record array in place, as the C kernels do.

    Parameters
    ----------
    records : numpy.ndarray of dtype ``RECORD``, shape (..., n), n = 4, 8, 12
        ``RECORD`` is ``[('v', '<f4'), ('idx', '<u4')]``, 8 bytes, the C
        ``datarec``. The array must be writable and C-contiguous: it is
        handed to the kernels as it lies, with no copy.
    nan, threads
        As for ``sort``. With ``nan="raise"`` a NaN key anywhere raises
        before anything is sorted.

    Returns None. Errors (TypeError for the dtype, ValueError for the rest)
    leave the array unchanged. The GIL is released while sorting.
    """
    keepnan = _nanmode(nan)
    nthreads = _threads(threads)
    if not isinstance(records, np.ndarray):
        raise TypeError(f"records must be a numpy array of dtype {RECORD}; "
                        f"got {type(records).__name__}")
    dt = records.dtype
    if (dt.names != ("v", "idx") or dt.itemsize != 8
            or dt.fields["v"][:2] != (np.dtype("<f4"), 0)
            or dt.fields["idx"][:2] != (np.dtype("<u4"), 4)):
        raise TypeError(f"records must have dtype {RECORD} (8 bytes, the C "
                        f"datarec); got dtype {dt}")
    _rowlength(records.shape, "records")
    if not records.flags.writeable:
        raise ValueError("records must be writable: it is sorted in place")
    if not records.flags.c_contiguous:
        raise ValueError("records must be C-contiguous: it is sorted in "
                         "place with no copy; use np.ascontiguousarray and "
                         "sort that")
    bad = _core.sort_records(records, keepnan, nthreads)
    if bad is not None:
        raise _nanerror("sort_records", bad, records.shape)


def target():
    """Name the kernel path the batch kernels take in this process.

    ``"avx2"`` (eight tables a vector) or ``"sse2"`` (four), as the C
    library's ``sortkernels_target()``: the best the CPU supports, chosen at
    the first sort, capped by the environment variable SORTKERNELS_TARGET
    (e.g. ``SORTKERNELS_TARGET=sse2``) read then. Every path gives the same
    bytes.
    """
    return _core.target()


def _sortblock(block, keepnan, threads, block_info=None):
    # One chunk, whole rows: the sorted records, so that one sort gives both
    # the keys and the indices.  A NaN is reported by its row in the whole
    # array, from the chunk's place in it.
    k, i, bad = _core.sort(np.asarray(block), None, keepnan, threads)
    if bad is not None:
        lead = block.shape[:-1]
        at = block_info[0]["array-location"] if block_info else [(0, 0)] * block.ndim
        row = [int(j) + at[d][0] for d, j in enumerate(np.unravel_index(bad, lead))]
        raise ValueError(f"dask_sort: row {tuple(row)} of x holds a NaN key. Pass "
                         "nan='keep' to sort such rows by the kernels' rule (a NaN is "
                         "exchanged at every comparator it meets)")
    out = np.empty(k.shape, RECORD)
    out["v"] = k
    out["idx"] = i
    return out


def dask_sort(x, *, nan="raise", threads=1):
    """Sort each row of a Dask array of float32 keys; return ``(keys, idx)``.

    ``x`` has shape (..., n), n = 4, 8 or 12, chunked along the leading axes
    only: a chunk must not split a row, so the last axis must be one chunk of
    n (``x.rechunk({-1: -1})`` makes it so). Each chunk is sorted by
    ``sort`` (``nan`` and ``threads`` as there, per chunk) where Dask runs
    it, e.g. on the workers of a ``dask.distributed`` cluster; with
    ``nan="raise"`` a NaN fails the computation with a ValueError naming the
    row (its index in the leading axes of x). Returns two
    lazy Dask arrays, float32 and uint32, chunked as ``x``; compute them
    together (``dask.compute(keys, idx)``) to sort once.

    The same with ``map_blocks`` by hand, for the keys alone::

        keys = x.map_blocks(lambda b: sortkernels.sort(b)[0], dtype=np.float32)
    """
    import dask.array as da

    keepnan = _nanmode(nan)
    if not isinstance(x, da.Array):
        raise TypeError(f"x must be a dask array; got {type(x).__name__}")
    if x.dtype != np.float32:
        raise TypeError(f"x must hold float32 keys; got dtype {x.dtype}. "
                        "Cast explicitly, e.g. x.astype(np.float32)")
    _rowlength(x.shape, "x")
    if len(x.chunks[-1]) != 1:
        raise ValueError(f"the chunks of x split its rows: along the last axis "
                         f"they are {x.chunks[-1]}, they must be one chunk of "
                         f"{x.shape[-1]}; use x.rechunk({{-1: -1}})")
    recs = x.map_blocks(_sortblock, dtype=RECORD, keepnan=keepnan, threads=_threads(threads))
    return recs["v"], recs["idx"]
