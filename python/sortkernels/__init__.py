"""Sort short runs of keys in numpy arrays with sorting networks.

Every run of ``n`` keys along one axis (``n`` from 0 to ``MAXN``, 32) is a
table that the library's branch-free sorting networks sort, an index
travelling with each key, in one of two orders:

- the stable order (``stable=True``, the default), for keys of float32,
  float64, int16, uint16, int32, uint32, int64 and uint64: keys from
  largest to smallest (smallest to largest with ``descending=False``),
  equal keys (``+0.0`` and ``-0.0`` among them) in their order in the run,
  NaN keys last in both directions, in their order in the run.  Ascending,
  it is numpy's ``sort`` and ``argsort`` with ``kind="stable"``; the C
  entry point is ``sortkernels_stable``.
- the network order (``stable=False``), for float32 keys, exactly as the C
  entry points ``sortkernels_sort_arrays`` and ``sortkernels_sort`` leave
  it.

Either is the same bit for bit on every processor and path (AVX-512, AVX2,
SSE2, NEON or plain C++).

- ``sort(keys, idx=None)`` returns the sorted keys and their indices (by
  default each key's position in its run: the argsort).
- ``argsort(keys)`` returns the indices alone, ``sort_keys(keys)`` the keys
  alone; ``out=`` writes into the caller's arrays, the inputs themselves
  included (in place).
- ``sort_records(records)`` sorts, in place, an array of the C record
  layout ``RECORD``, in the network order.
- ``dask_sort(keys, idx=None)`` does what ``sort`` does on Dask arrays.
- ``target()`` names the kernel path in use; ``__version__`` is the
  library's version.

The network order: descending, or with ``descending=False`` exactly the
reverse of the descending result.  Equal keys (``+0.0`` and ``-0.0`` among
them) come out in the network's fixed order, not the input's (the sort is
not stable).  A comparator that meets a NaN exchanges its records, so with
``nan="keep"`` a run holding a NaN is permuted but not sorted;
``nan="raise"`` (the default) refuses such input before anything is
written.  The stable order sorts every NaN last: there ``nan`` is checked
but has no effect.
"""
from __future__ import annotations

import operator
import os
from typing import TYPE_CHECKING, Any, Optional, Tuple, Union

import numpy as np

from . import _core

if TYPE_CHECKING:  # pragma: no cover
    import dask.array

__all__ = ["sort", "argsort", "sort_keys", "sort_records", "dask_sort", "dask_sort_segments",
           "target",
           "sort_segments", "argsort_segments", "sort_csr_indices", "RECORD", "MAXN",
           "STABLE_DTYPES"]

__version__: str = _core.__version__

#: The longest run sorted: the C library's SORTKERNELS_MAXN.
MAXN: int = _core.MAXN

#: The C record ``datarec``: a float32 key ``v``, then a uint32 index
#: ``idx``, in the machine's byte order; 8 bytes.
RECORD = np.dtype([("v", "=f4"), ("idx", "=u4")])

_AxisError = getattr(getattr(np, "exceptions", np), "AxisError")

#: The key dtypes of the stable order, in the machine's byte order.
STABLE_DTYPES: Tuple[np.dtype, ...] = tuple(
    np.dtype(t) for t in (np.float32, np.float64, np.int16, np.uint16, np.int32, np.uint32,
                          np.int64, np.uint64))
_STABLE_NAMES = ", ".join(str(d) for d in STABLE_DTYPES[:-1]) + f" or {STABLE_DTYPES[-1]}"

_KEEP = ("Pass nan='keep' to sort such runs by the kernels' rule (a NaN is "
         "exchanged at every comparator it meets)")


# Arguments, checked before anything is read or written.

def _nanmode(nan: Any) -> bool:
    """True when NaNs are to be refused (nan="raise")."""
    if isinstance(nan, str) and nan in ("raise", "keep"):
        return nan == "raise"
    raise ValueError(f"nan must be 'raise' or 'keep', not {nan!r}")


def _cpus() -> int:
    """The CPUs this process may run on."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return max(1, os.cpu_count() or 1)


def _threads(threads: Any) -> int:
    what = "threads must be an int >= 0 (0: the CPUs this process may run on)"
    if isinstance(threads, (bool, np.bool_)):
        raise TypeError(f"{what}, not a bool")
    try:
        t = operator.index(threads)
    except TypeError:
        raise TypeError(f"{what}, not {type(threads).__name__}") from None
    if t < 0:
        raise ValueError(f"{what}, not {t}")
    return min(t, 1 << 16) if t else _cpus()


def _descending(descending: Any) -> bool:
    if isinstance(descending, (bool, np.bool_)):
        return bool(descending)
    raise TypeError(f"descending must be True or False, not {descending!r}")


def _stable(stable: Any) -> bool:
    if isinstance(stable, (bool, np.bool_)):
        return bool(stable)
    raise TypeError(f"stable must be True (the stable order) or False (the network order), "
                    f"not {stable!r}")


def _nomask(a: Any, what: str) -> None:
    if isinstance(a, np.ma.MaskedArray):
        raise TypeError(f"{what} is a masked array; its mask would not follow the "
                        "sort, so it is refused. Sort a.filled(value) (masked keys "
                        "given a value that sorts where they belong) or a.data")


def _axis(axis: Any, ndim: int) -> int:
    try:
        a = operator.index(axis)
    except TypeError:
        raise TypeError(f"axis must be an int, not {type(axis).__name__}") from None
    if not -ndim <= a < ndim:
        raise _AxisError(f"axis {a} is out of bounds for an array of {ndim} dimensions")
    return a % ndim


def _length(n: Any, what: str, axis: int, stable: bool = False) -> None:
    if not isinstance(n, (int, np.integer)):
        raise ValueError(f"{what}: the length along axis {axis} must be known")
    if n > MAXN and not stable:
        raise ValueError(f"{what}: the network order (stable=False) sorts runs of up to "
                         f"{MAXN} keys; axis {axis} has {n}. The stable order "
                         "(stable=True) sorts runs of any length")


def _exact(dt: Any, want: Any) -> bool:
    """Whether dt is the dtype want exactly: native byte order, no fields."""
    dt = np.dtype(dt)
    return dt == want and dt.isnative and dt.fields is None


def _dtype(dt: Any) -> str:
    """dt as a refusal names it, with its byte order when not the machine's."""
    dt = np.dtype(dt)
    if dt.isnative:
        return f"dtype {dt}"
    end = "big" if dt.byteorder == ">" else "little"
    return f"dtype {dt} ({end}-endian, not this machine's byte order)"


def _stablekey(dt: Any) -> bool:
    """Whether dt is a key dtype of the stable order, in this machine's
    byte order."""
    return any(_exact(dt, d) for d in STABLE_DTYPES)


def _keyerror(dt: Any, what: str, stable: bool) -> TypeError:
    dt = np.dtype(dt)
    if stable:
        if dt.fields is None and dt.newbyteorder("=") in STABLE_DTYPES:
            fix = f"{what}.astype({what}.dtype.newbyteorder('='))"
        elif dt.kind in "biu" and dt.itemsize == 1:
            fix = f"{what}.astype(np.int16)"
        elif dt.kind == "f" and dt.itemsize < 4:
            fix = f"{what}.astype(np.float32)"
        else:
            fix = f"{what}.astype(np.float64)"
        return TypeError(f"{what} must be an array of {_STABLE_NAMES} (the stable order) in "
                         f"this machine's byte order; got {_dtype(dt)}. Convert explicitly, "
                         f"e.g. {fix}; nothing is cast silently")
    return TypeError(f"{what} must be a float32 array; got {_dtype(dt)}. "
                     f"Cast explicitly, e.g. {what}.astype(np.float32); "
                     "nothing is cast silently. (stable=False, the network order, sorts "
                     f"float32 alone; the stable order sorts {_STABLE_NAMES})")


def _keys(keys: Any, what: str = "keys", stable: bool = False) -> np.ndarray:
    _nomask(keys, what)
    k = np.asarray(keys)
    if not (_stablekey(k.dtype) if stable else _exact(k.dtype, np.float32)):
        raise _keyerror(k.dtype, what, stable)
    if k.ndim == 0:
        raise ValueError(f"{what} must have at least one axis; got a 0-d array")
    return k


def _idx(idx: Any, shape: Tuple[int, ...]) -> np.ndarray:
    _nomask(idx, "idx")
    i = np.asarray(idx)
    if not _exact(i.dtype, np.uint32):
        raise TypeError(f"idx must be a uint32 array of the shape of keys {shape}; got "
                        f"{_dtype(i.dtype)}. Cast explicitly, e.g. idx.astype(np.uint32)")
    if i.shape != shape:
        raise ValueError(f"idx must have the shape of keys {shape}; got shape {i.shape}")
    return i


def _anyidx(idx: Any, shape: Tuple[int, ...]) -> np.ndarray:
    """idx of the stable order: any dtype, moved as its bytes."""
    _nomask(idx, "idx")
    i = np.asarray(idx)
    if i.dtype.hasobject:
        raise TypeError(f"idx holds Python objects (dtype {i.dtype}), which are not moved as "
                        "bytes; pass an array of any other dtype")
    if i.shape != shape:
        raise ValueError(f"idx must have the shape of keys {shape}; got shape {i.shape}")
    return i


def _position(dt: Any) -> bool:
    """Whether positions can be written into dt: an integer, native."""
    dt = np.dtype(dt)
    return dt.kind in "iu" and dt.isnative and dt.fields is None


def _same(a: np.ndarray, b: np.ndarray) -> bool:
    """Whether a and b are the same elements: same start, shape and strides."""
    return (a.__array_interface__["data"][0] == b.__array_interface__["data"][0]
            and a.shape == b.shape and a.strides == b.strides and a.dtype == b.dtype)


def _share(a: np.ndarray, b: np.ndarray) -> bool:
    if not np.may_share_memory(a, b):
        return False
    try:
        return bool(np.shares_memory(a, b))
    except np.TooHardError:  # pragma: no cover - only for contrived strides
        return True


def _out(o: Any, what: str, dtype: Any, shape: Tuple[int, ...]) -> np.ndarray:
    """o checked as an output: dtype, a dtype it must be (native), or a
    pair (whether a dtype is taken, what is taken) for the positions and
    the moved idx of the stable order."""
    _nomask(o, what)
    if not isinstance(o, np.ndarray):
        raise TypeError(f"{what} must be a numpy array; got {type(o).__name__}")
    if isinstance(dtype, tuple):
        ok, want = dtype
    else:
        ok, want = (lambda d: _exact(d, dtype)), f"dtype {np.dtype(dtype)}"
    if not ok(o.dtype):
        raise TypeError(f"{what} must have {want}; got {_dtype(o.dtype)}")
    if o.shape != shape:
        raise ValueError(f"{what} must have the shape of keys {shape}; got {o.shape}")
    if not o.flags.writeable:
        raise ValueError(f"{what} is read-only")
    if _repeats(o):
        raise ValueError(f"{what} holds an element more than once (its strides overlap)")
    return o


def _repeats(o: np.ndarray) -> bool:
    """Whether two elements of o share a byte, as in a view made by
    as_strided.  The layouts numpy makes are cleared at once: with the axes
    in order of their strides, each stride steps over all the bytes of the
    axes below it.  Any other layout is checked by the byte offset of every
    element."""
    if o.size <= 1:
        return False
    span = o.itemsize
    for stride, length in sorted((abs(s), d) for s, d in zip(o.strides, o.shape) if d > 1):
        if stride < span:
            break
        span += stride * (length - 1)
    else:
        return False
    offsets = np.zeros(1, np.int64)
    for stride, length in zip(o.strides, o.shape):
        offsets = (offsets[:, None] + np.arange(length, dtype=np.int64) * stride).ravel()
    offsets.sort()
    return bool(np.any(np.diff(offsets) < o.itemsize))


def _clash(outs: Any, ins: Any) -> None:
    """Refuses outputs that overlap an input other than as exactly their own
    input, or each other.  outs: (name, array, name of its own input or
    None); ins: (name, array or None)."""
    for what, o, own in outs:
        for name, a in ins:
            if a is None or (name == own and _same(o, a)):
                continue
            if _share(o, a):
                how = "is not exactly" if name == own else "overlaps"
                raise ValueError(f"{what} {how} {name}: an output must be its own input "
                                 "exactly (in place) or share no memory with any input")
    for k, (what, o, _) in enumerate(outs):
        for other, p, _ in outs[k + 1:]:
            if _share(o, p):
                raise ValueError(f"{what} overlaps {other}: the outputs must not share memory")


def _where(row: int, shape: Tuple[int, ...], axis: int) -> str:
    lead = shape[:axis] + shape[axis + 1:]
    if not lead:
        return "the run"
    at = tuple(int(i) for i in np.unravel_index(row, lead))
    return f"row {at} (its index along the axes other than axis {axis})"


def _nanerror(what: str, row: int, shape: Tuple[int, ...], axis: int) -> ValueError:
    return ValueError(f"{what}: {_where(row, shape, axis)} holds a NaN key; nothing was "
                      f"written. {_KEEP}")


def _run(what: str, keys: np.ndarray, idx: Optional[np.ndarray], ko: Optional[np.ndarray],
         io: Optional[np.ndarray], axis: int, descending: bool, check: bool, given: bool,
         threads: int) -> None:
    """Sorts keys (and idx) along axis into the outputs; given: the outputs
    are the caller's, so a NaN is looked for before anything is written."""
    def last(a):
        return None if a is None else np.moveaxis(a, axis, -1)
    bad = _core.sort(last(keys), last(idx), last(ko), last(io), descending, check, given,
                     threads)
    if bad is not None:
        raise _nanerror(what, bad, keys.shape, axis)


def _stablerun(keys: np.ndarray, ko: Optional[np.ndarray], po: Optional[np.ndarray],
               idx: Optional[np.ndarray], io: Optional[np.ndarray], axis: int,
               descending: bool, threads: int) -> None:
    """Sorts keys along axis in the stable order into ko (keys), po
    (positions) and io (idx moved by the positions), each or None."""
    if keys.shape[axis] > MAXN:
        return _longrun(keys, ko, po, idx, io, axis, descending, threads)

    def last(a):
        return None if a is None else np.moveaxis(a, axis, -1)
    _core.stable(last(keys), last(ko), last(po), last(idx), last(io), descending, threads)


def _longrun(keys: np.ndarray, ko: Optional[np.ndarray], po: Optional[np.ndarray],
             idx: Optional[np.ndarray], io: Optional[np.ndarray], axis: int,
             descending: bool, threads: int) -> None:
    """_stablerun for runs longer than MAXN: the runs, axis last, as the
    segments of one flat array (sortkernels_segments).  An array that is not
    C-contiguous that way goes through a contiguous copy; positions through
    int64 unless they are of 4 or 8 bytes, after a check that they fit."""
    n = keys.shape[axis]

    def flat(a):
        return np.ascontiguousarray(np.moveaxis(a, axis, -1)).reshape(-1)

    def out(o, direct):
        """The flat array written, and the caller's array where that is a copy."""
        if o is None:
            return None, None
        m = np.moveaxis(o, axis, -1)
        if m.flags.c_contiguous and direct(m.dtype):
            return m.reshape(-1), None
        return np.empty(m.shape, m.dtype if direct(m.dtype) else np.int64).reshape(-1), m

    if po is not None and np.iinfo(po.dtype).max < n - 1:
        raise ValueError(f"the positions of runs of {n} keys do not fit {po.dtype}")
    k = flat(keys)
    offsets = np.arange(0, k.size + 1, n, dtype=np.uint64)
    kf, kc = out(ko, lambda d: True)
    pf, pc = out(po, lambda d: d.itemsize in (4, 8))
    vf, vc = out(io, lambda d: True)
    _core.segments(k, offsets, kf, pf, None if idx is None else flat(idx), vf, descending,
                   threads)
    for f, c in ((kf, kc), (pf, pc), (vf, vc)):
        if c is not None:
            c[...] = f.reshape(c.shape)


def _common(what: str, keys: Any, axis: Any, descending: Any, nan: Any, threads: Any,
            stable: Any = False):
    check = _nanmode(nan)
    nthreads = _threads(threads)
    desc = _descending(descending)
    st = _stable(stable)
    k = _keys(keys, stable=st)
    ax = _axis(axis, k.ndim)
    _length(k.shape[ax], what, ax, st)
    return k, ax, desc, check and not st, nthreads, st


def _posdtype(stable: bool) -> Any:
    """What positions are written into: numpy's index dtype in the stable
    order (any integer by out=), uint32 in the network order."""
    if stable:
        return (_position, "an integer dtype in this machine's byte order")
    return np.uint32


def _one(out: Any, dtype: Any, k: np.ndarray, own: Optional[str]) -> np.ndarray:
    """The one output of argsort or sort_keys: new, or out checked against
    keys, which it may be exactly when own is "keys" (in place)."""
    if out is None:
        return np.empty(k.shape, np.intp if isinstance(dtype, tuple) else dtype)
    o = _out(out, "out", dtype, k.shape)
    _clash([("out", o, own)], [("keys", k)])
    return o


ArrayPair = Tuple[np.ndarray, np.ndarray]


def sort(keys: Any, idx: Any = None, *, axis: int = -1, descending: bool = True,
         out: Optional[Tuple[np.ndarray, np.ndarray]] = None, nan: str = "raise",
         threads: int = 1, stable: bool = True) -> ArrayPair:
    """Sort every run of keys along ``axis``; return ``(keys, idx)``.

    Parameters
    ----------
    keys : array_like
        Any number of dimensions (at least one), any strides. The runs along
        ``axis`` are the tables, each of 0 to ``MAXN`` (32) keys. The stable
        order takes float32, float64, int16, uint16, int32, uint32, int64
        and uint64 (``STABLE_DTYPES``), the network order float32 alone;
        other dtypes, and keys of the other byte order, are refused: convert
        them first (``keys.astype(...)``).
    idx : array_like, same shape as keys, optional
        What travels with each key. By default each key's position in its
        run (0 .. n-1), so that the returned ``idx`` is the argsort: of
        numpy's index dtype ``intp`` in the stable order, uint32 in the
        network order. In the stable order idx may have any dtype holding
        no Python objects (structured, strings, the other byte order
        included): it is moved as its bytes; in the network order it must
        be uint32.
    axis : int
        The axis along which the runs lie (default the last).
    descending : bool
        True (default): the largest key first. False: in the stable order,
        the smallest key first (ties and NaNs as before: numpy's stable
        sort); in the network order, each run written in exactly the
        reverse of the order the descending sort gives it.
    out : (ndarray, ndarray), optional
        Arrays of the shape of keys to write the result into, returned as
        the result: the first of the dtype of keys, the second of the dtype
        of idx (uint32 in the network order; given no idx in the stable
        order, any integer dtype of this machine's byte order). They may be
        ``keys`` and ``idx`` themselves (in place), of any layout;
        otherwise they must share no memory with the inputs or each other.
    nan : {"raise", "keep"}
        In the network order: ``"raise"`` (default): a ValueError naming
        the first run (its index along the other axes) holding a NaN key,
        raised before anything is written. ``"keep"``: such runs come out
        as the kernels leave them, permuted but not sorted. In the stable
        order, which sorts every NaN last, either value is accepted and
        has no effect; any other is refused as in the network order.
    threads : int >= 0
        Split the runs across at most this many threads (0: as many as the
        CPUs this process may run on); small arrays use fewer. The result is
        the same, byte for byte, for every value.
    stable : bool
        True (default): the stable order. False: the network order.

    Returns
    -------
    keys, idx : ndarray
        New C-contiguous arrays of the input's shape (the dtype of keys,
        and that of idx or of the positions), or the arrays of ``out``.
        The inputs are changed only when they are the outputs.

    Raises
    ------
    TypeError
        A wrong dtype, a masked array, a bad type of ``axis``, ``threads``,
        ``descending`` or ``stable``.
    ValueError
        Runs longer than 32, a wrong shape, a read-only or overlapping
        output, a NaN with ``nan="raise"``, a bad ``nan`` or ``threads``.
    numpy.exceptions.AxisError
        ``axis`` out of range (a ValueError and an IndexError).

    Notes
    -----
    The GIL is released while the kernels run and while idx is moved.
    C-contiguous runs along the last axis go straight to
    ``sortkernels_stable`` or ``sortkernels_sort_arrays``; other layouts
    pass through small buffers on each thread.
    """
    k, ax, desc, check, nthreads, st = _common("sort", keys, axis, descending, nan, threads,
                                               stable)
    if st:
        i = None if idx is None else _anyidx(idx, k.shape)
        iwant = _posdtype(True) if i is None else (
            lambda d: d == i.dtype, f"the dtype of idx, {_dtype(i.dtype)}")
    else:
        i = None if idx is None else _idx(idx, k.shape)
        iwant = np.uint32
    if out is None:
        ko = np.empty(k.shape, k.dtype)
        io = np.empty(k.shape, np.uint32 if not st else np.intp if i is None else i.dtype)
    else:
        if not isinstance(out, tuple) or len(out) != 2:
            raise TypeError("out must be a tuple (keys_out, idx_out) of two arrays")
        ko = _out(out[0], "out[0] (keys)", k.dtype, k.shape)
        io = _out(out[1], "out[1] (idx)", iwant, k.shape)
        _clash([("out[0] (keys)", ko, "keys"), ("out[1] (idx)", io, "idx")],
               [("keys", k), ("idx", i)])
    if st:
        _stablerun(k, ko, io if i is None else None, i, None if i is None else io, ax, desc,
                   nthreads)
    else:
        _run("sort", k, i, ko, io, ax, desc, check, out is not None, nthreads)
    return ko, io


def argsort(keys: Any, *, axis: int = -1, descending: bool = True,
            out: Optional[np.ndarray] = None, nan: str = "raise",
            threads: int = 1, stable: bool = True) -> np.ndarray:
    """Return the positions that sort every run of keys along ``axis``.

    ``argsort(keys)`` is ``sort(keys)[1]`` without the sorted keys: no key is
    written. ``take_along_axis(keys, argsort(keys), axis)`` is the sorted
    keys (bit for bit in the stable order, and in the network order when
    no NaN is among them). Ascending, in the stable order, it is
    ``np.argsort(keys, axis, kind="stable")``.

    Parameters
    ----------
    keys, axis, descending, nan, threads, stable
        As for ``sort``.
    out : ndarray, optional
        The array of the shape of keys to write the positions into,
        returned as the result; it must share no memory with keys. In the
        stable order any integer dtype of this machine's byte order, in
        the network order uint32.

    Returns
    -------
    idx : ndarray
        Each key's position in its run (0 .. n-1), in sorted order: numpy's
        index dtype ``intp`` in the stable order, uint32 in the network
        order, or ``out``.

    Raises
    ------
    TypeError, ValueError, numpy.exceptions.AxisError
        As for ``sort``.
    """
    k, ax, desc, check, nthreads, st = _common("argsort", keys, axis, descending, nan, threads,
                                               stable)
    io = _one(out, _posdtype(st), k, None)
    if st:
        _stablerun(k, None, io, None, None, ax, desc, nthreads)
    else:
        _run("argsort", k, None, None, io, ax, desc, check, out is not None, nthreads)
    return io


def sort_keys(keys: Any, *, axis: int = -1, descending: bool = True,
              out: Optional[np.ndarray] = None, nan: str = "raise",
              threads: int = 1, stable: bool = True) -> np.ndarray:
    """Sort every run of keys along ``axis``; return the keys alone.

    No index array is made. ``sort_keys(a, out=a)`` sorts in place.

    Parameters
    ----------
    keys, axis, descending, nan, threads, stable
        As for ``sort``.
    out : ndarray, optional
        The array of the shape and dtype of keys to write into, returned as
        the result: keys itself (in place) or an array sharing no memory
        with it.

    Returns
    -------
    keys : ndarray
        A new C-contiguous array of the dtype of keys, or ``out``.

    Raises
    ------
    TypeError, ValueError, numpy.exceptions.AxisError
        As for ``sort``.
    """
    k, ax, desc, check, nthreads, st = _common("sort_keys", keys, axis, descending, nan,
                                               threads, stable)
    ko = _one(out, k.dtype, k, "keys")
    if st:
        _stablerun(k, ko, None, None, None, ax, desc, nthreads)
    else:
        _run("sort_keys", k, None, ko, None, ax, desc, check, out is not None, nthreads)
    return ko


def _isrecord(dt: np.dtype) -> bool:
    if dt.names != ("v", "idx") or dt.itemsize != 8 or len(dt.fields) != 2:
        return False
    (v, vo), (i, io) = dt.fields["v"][:2], dt.fields["idx"][:2]
    return (vo == 0 and io == 4 and _exact(v, np.float32) and _exact(i, np.uint32))


def sort_records(records: np.ndarray, *, descending: bool = True, nan: str = "raise",
                 threads: int = 1) -> None:
    """Sort every row of a record array in place, as the C library does.

    Parameters
    ----------
    records : ndarray of dtype ``RECORD``, shape (..., n), n <= 32
        ``RECORD`` is ``[('v', float32), ('idx', uint32)]`` in the machine's
        byte order, 8 bytes, the C ``datarec``; the last axis holds the
        tables. The array must be writable and C-contiguous: it is handed
        to the library as it lies, with no copy.
    descending, nan, threads
        As for ``sort``. With ``nan="raise"`` a NaN key anywhere raises
        before anything is sorted.

    Returns
    -------
    None

    Raises
    ------
    TypeError
        A dtype other than ``RECORD`` in any way (field names, types, byte
        order, offsets, itemsize, field order, extra fields), a masked
        array, not a numpy array.
    ValueError
        Runs longer than 32, not writable, not C-contiguous, a NaN with
        ``nan="raise"``. Every error leaves the array unchanged.

    Notes
    -----
    The GIL is released while sorting.
    """
    check = _nanmode(nan)
    nthreads = _threads(threads)
    desc = _descending(descending)
    _nomask(records, "records")
    if not isinstance(records, np.ndarray):
        raise TypeError(f"records must be a numpy array of dtype {RECORD}; "
                        f"got {type(records).__name__}")
    if not _isrecord(records.dtype):
        raise TypeError(f"records must have dtype {RECORD} (8 bytes, the C datarec, "
                        f"nothing else); got dtype {records.dtype}")
    if records.ndim == 0:
        raise ValueError("records must have at least one axis; got a 0-d array")
    _length(records.shape[-1], "sort_records", records.ndim - 1)
    if not records.flags.writeable:
        raise ValueError("records must be writable: it is sorted in place")
    if not records.flags.c_contiguous:
        raise ValueError("records must be C-contiguous: it is sorted in place with "
                         "no copy; use np.ascontiguousarray and sort that")
    bad = _core.sort_records(records, desc, check, nthreads)
    if bad is not None:
        raise _nanerror("sort_records", bad, records.shape, records.ndim - 1)


def target() -> str:
    """Name the kernel path the library takes in this process.

    ``"avx512"`` (sixteen tables a vector), ``"avx2"`` (eight) or
    ``"sse2"`` (four) on x86,
    ``"neon"`` on arm64, ``"scalar"`` in the portable build, as the C
    library's ``sortkernels_target()``: the best the CPU supports, chosen
    at the first sort, capped by the environment variable
    SORTKERNELS_TARGET read then. Every path gives the same bytes.

    Returns
    -------
    str
        The path's name.
    """
    return _core.target()


# Segments of one flat array, as the rows of a CSR matrix lie.

def _offsets(offsets: Any, size: int, what: str = "offsets") -> np.ndarray:
    """offsets checked: 1-D integers ascending from 0 to size, as a CSR
    indptr; as unsigned integers of 4 or 8 bytes (a copy only where the
    given ones are of another width or layout)."""
    _nomask(offsets, what)
    o = np.asarray(offsets)
    if o.dtype.kind not in "iu" or not o.dtype.isnative or o.dtype.fields is not None:
        raise TypeError(f"{what} must be an array of integers; got {_dtype(o.dtype)}")
    if o.ndim != 1 or o.size == 0:
        raise ValueError(f"{what} must be 1-D with at least one offset (segments + 1); got "
                         f"shape {o.shape}")
    if o[0] != 0 or o[-1] != size:
        raise ValueError(f"{what} must run from 0 to the length of keys, {size}; got "
                         f"{int(o[0])} .. {int(o[-1])}")
    d = np.diff(o)
    if d.size and d.min() < 0:
        at = int(np.argmax(d < 0))
        raise ValueError(f"{what} must not fall: {what}[{at + 1}] = {int(o[at + 1])} is below "
                         f"{what}[{at}] = {int(o[at])}")
    if o.itemsize not in (4, 8):
        o = o.astype(np.int64)
    return np.ascontiguousarray(o).view(np.uint32 if o.itemsize == 4 else np.uint64)


def _flatkeys(keys: Any, what: str = "keys") -> np.ndarray:
    k = _keys(keys, what, stable=True)
    if k.ndim != 1:
        raise ValueError(f"{what} must be 1-D (the segments lie along it); got shape {k.shape}")
    return k


def _segmentrun(k: np.ndarray, o: np.ndarray, ko: Optional[np.ndarray],
                po: Optional[np.ndarray], i: Optional[np.ndarray], io: Optional[np.ndarray],
                descending: bool, threads: int) -> None:
    """The segments of k into the outputs (1-D, checked), through
    C-contiguous arrays and positions of 4 or 8 bytes; copies where the
    arrays are not so."""
    def out(a, direct):
        if a is None or (a.flags.c_contiguous and direct(a.dtype)):
            return a, None
        return np.empty(a.shape, a.dtype if direct(a.dtype) else np.int64), a

    if po is not None and o.size > 1 and np.iinfo(po.dtype).max < int(np.diff(o).max()) - 1:
        raise ValueError(f"the positions of the longest segment do not fit {po.dtype}")
    kf, kc = out(ko, lambda d: True)
    pf, pc = out(po, lambda d: d.itemsize in (4, 8))
    vf, vc = out(io, lambda d: True)
    _core.segments(np.ascontiguousarray(k), o, kf, pf,
                   None if i is None else np.ascontiguousarray(i), vf, descending, threads)
    for f, c in ((kf, kc), (pf, pc), (vf, vc)):
        if c is not None:
            c[...] = f


def _segmentstable(stable: Any) -> None:
    if not _stable(stable):
        raise ValueError("segments are sorted in the stable order alone (stable=True); the "
                         "network order sorts tables of a fixed length, with sort()")


def sort_segments(keys: Any, offsets: Any, idx: Any = None, *, descending: bool = True,
                  stable: bool = True, out: Any = None, threads: int = 1) -> Any:
    """Sort each segment ``keys[offsets[s]:offsets[s + 1]]`` of a 1-D array.

    The stable order of ``sort`` within each segment, whatever its length
    (segments of up to ``MAXN`` keys go through the networks many at a
    time, grouped by length); ascending, each segment is
    ``np.sort(segment, kind="stable")``. The C entry point is
    ``sortkernels_segments``.

    Parameters
    ----------
    keys : ndarray, 1-D, of a dtype of ``STABLE_DTYPES``
    offsets : ndarray of integers, 1-D
        The segments' bounds, ascending from 0 to ``len(keys)``, as a CSR
        matrix's ``indptr``.
    idx : ndarray, 1-D, optional
        What travels with the keys, of the length of keys and any dtype
        holding no Python objects.
    descending, threads
        As for ``sort``; threads take ranges of segments.
    stable : bool
        True (the only order of segments).
    out : ndarray, or (ndarray, ndarray) with idx
        The sorted keys (and idx) written there; may be keys (and idx)
        exactly, sorting in place.

    Returns
    -------
    keys, or (keys, idx) with idx

    Raises
    ------
    TypeError, ValueError
        For dtypes, shapes, offsets that do not run from 0 to ``len(keys)``
        or fall, read-only or overlapping outputs and ``stable=False``;
        nothing is written then.
    """
    _segmentstable(stable)
    nthreads = _threads(threads)
    desc = _descending(descending)
    k = _flatkeys(keys)
    o = _offsets(offsets, k.size)
    i = None if idx is None else _anyidx(idx, k.shape)
    if out is None:
        ko = np.empty_like(k)
        io = None if i is None else np.empty_like(i)
    else:
        if i is None:
            ko, io = out, None
        elif not isinstance(out, tuple) or len(out) != 2:
            raise TypeError("out must be a pair of arrays (keys, idx) when idx is given")
        else:
            ko, io = out
        ko = _out(ko, "out", (lambda d: d == k.dtype, f"dtype {k.dtype}"), k.shape)
        if io is not None:
            io = _out(io, "out[1]", (lambda d: d == i.dtype, f"dtype {i.dtype}"), k.shape)
        _clash([("out", ko, "keys")] + ([] if io is None else [("out[1]", io, "idx")]),
               [("keys", k), ("idx", i), ("offsets", o)])
    _segmentrun(k, o, ko, None, i, io, desc, nthreads)
    return ko if i is None else (ko, io)


def argsort_segments(keys: Any, offsets: Any, *, descending: bool = True, out: Any = None,
                     threads: int = 1) -> np.ndarray:
    """Each key's position within its segment, in the order
    ``sort_segments`` gives: ascending, each segment is
    ``np.argsort(segment, kind="stable")``.

    Parameters
    ----------
    keys, offsets, descending, threads
        As for ``sort_segments``.
    out : ndarray, optional
        Of the shape of keys and any integer dtype in this machine's byte
        order that holds the longest segment's positions.

    Returns
    -------
    ndarray
        The positions, in out or a new array of ``intp``.

    Raises
    ------
    TypeError, ValueError
        As ``sort_segments``, and for positions that out's dtype cannot
        hold; nothing is written then.
    """
    nthreads = _threads(threads)
    desc = _descending(descending)
    k = _flatkeys(keys)
    o = _offsets(offsets, k.size)
    if out is None:
        po = np.empty(k.shape, np.intp)
    else:
        po = _out(out, "out", _posdtype(True), k.shape)
        _clash([("out", po, None)], [("keys", k), ("offsets", o)])
    _segmentrun(k, o, None, po, None, None, desc, nthreads)
    return po


def sort_csr_indices(m: Any, *, threads: int = 1) -> None:
    """Sort the indices of each row of a scipy.sparse CSR matrix (of each
    column of a CSC one) in place, its data following, as
    ``m.sort_indices()`` does, and set ``m.has_sorted_indices``.

    Parameters
    ----------
    m : scipy.sparse CSR or CSC matrix (or array)
        Indices of int32 or int64, data of any dtype holding no Python
        objects. Entries of one index in a row (a matrix not in canonical
        form) keep their order in storage; scipy leaves their order
        unspecified.
    threads : int
        As for ``sort``; threads take ranges of rows.

    Returns
    -------
    None

    Raises
    ------
    TypeError, ValueError
        For other matrices, index dtypes, data of objects, an indptr that
        falls or does not start at 0, read-only indices or data; nothing is
        written then.
    """
    nthreads = _threads(threads)
    fmt = getattr(m, "format", None)
    if fmt not in ("csr", "csc") or not all(hasattr(m, a) for a in ("indices", "indptr", "data")):
        raise TypeError(f"m must be a scipy.sparse CSR or CSC matrix; got {type(m).__name__}")
    ind, ptr, data = m.indices, m.indptr, m.data
    if ind.dtype not in (np.dtype(np.int32), np.dtype(np.int64)) or not ind.dtype.isnative:
        raise TypeError(f"m.indices must be int32 or int64; got {_dtype(ind.dtype)}")
    if data.dtype.hasobject:
        raise TypeError("m.data holds Python objects, which are not moved as bytes")
    nnz = int(ptr[-1]) if ptr.size else 0
    o = _offsets(ptr, nnz, "m.indptr")
    if ind.size < nnz or data.size < nnz:
        raise ValueError(f"m.indices and m.data must hold m.indptr[-1] = {nnz} entries")
    k, v = ind[:nnz], data[:nnz]
    for what, a in (("m.indices", k), ("m.data", v)):
        if not a.flags.writeable:
            raise ValueError(f"{what} is read-only")
    _segmentrun(k, o, k, None, v, v, False, nthreads)
    m.has_sorted_indices = True


# Dask: each chunk sorted by sort where Dask runs it.

def _chunkplace(block_info: Optional[dict], shape: Tuple[int, ...]) -> Tuple[Any, Any]:
    if not block_info:
        return (0,) * len(shape), None
    info = block_info[0]
    return tuple(lo for lo, _ in info["array-location"]), info["chunk-location"]


def _recordtype(keys: Any, idx: Any) -> np.dtype:
    """The records dask_sort makes: the key v, then idx; RECORD in the
    network order."""
    return np.dtype([("v", keys), ("idx", idx)])


def _sortchunk(keys: np.ndarray, idx: Optional[np.ndarray] = None, *, axis: int,
               descending: bool, check: bool, threads: int, records: bool, stable: bool,
               block_info: Optional[dict] = None) -> Any:
    k = np.asarray(keys)
    i = None if idx is None else np.asarray(idx)
    ko = np.empty(k.shape, k.dtype)
    io = np.empty(k.shape, np.uint32 if not stable else np.intp if i is None else i.dtype)
    if i is not None and i.shape != k.shape:
        # Chunks of unknown size, alike in the grid but not in fact.
        _, chunk = _chunkplace(block_info, k.shape)
        where = "" if chunk is None else f" {tuple(int(c) for c in chunk)}"
        raise ValueError(f"dask_sort: chunk{where} of idx has shape {i.shape}, that of "
                         f"keys {k.shape}; idx must have the shape of keys, chunk for chunk")
    last = np.moveaxis
    if stable:
        _stablerun(k, ko, io if i is None else None, i, None if i is None else io, axis,
                   descending, threads)
        bad = None
    else:
        bad = _core.sort(last(k, axis, -1), None if i is None else last(i, axis, -1),
                         last(ko, axis, -1), last(io, axis, -1), descending, check, False,
                         threads)
    if bad is not None:
        start, chunk = _chunkplace(block_info, k.shape)
        lead = k.shape[:axis] + k.shape[axis + 1:]
        at = np.unravel_index(bad, lead) if lead else ()
        s = start[:axis] + start[axis + 1:]
        if not lead:
            where = "the run"
        elif any(isinstance(x, float) and x != x for x in s):
            # Chunk sizes unknown (after boolean indexing, say): the chunk's
            # place in the grid and the row within it.
            where = (f"chunk {tuple(int(c) for c in chunk)}, row "
                     f"{tuple(int(j) for j in at)} within it")
        else:
            where = f"row {tuple(int(j) + int(o) for j, o in zip(at, s))}"
        raise ValueError(f"dask_sort: {where} (along the axes other than axis {axis}) "
                         f"holds a NaN key. {_KEEP}")
    if records:
        r = np.empty(k.shape, _recordtype(ko.dtype, io.dtype))
        r["v"], r["idx"] = ko, io
        return r
    return ko, io


def _unknown(a: Any) -> Tuple[int, ...]:
    """The axes of a Dask array along which some chunk's size is unknown."""
    return tuple(d for d, c in enumerate(a.chunks) if any(x != x for x in c))


def _dask_idx(idx: Any, keys: Any) -> Any:
    """idx chunked as keys, or refused.  With every chunk size known, idx is
    rechunked to keys; where a size is unknown (after boolean indexing, say)
    nothing can be rechunked, so idx must come chunked as keys already: the
    same grid, the same sizes where they are known.  Its chunks' shapes are
    then compared where Dask runs them."""
    known = [(a, b) for a, b in zip(idx.shape, keys.shape) if a == a and b == b]
    if idx.ndim != keys.ndim or any(a != b for a, b in known):
        raise ValueError(f"idx must have the shape of keys {keys.shape}; got shape "
                         f"{idx.shape}")
    ku, iu = _unknown(keys), _unknown(idx)
    if not ku and not iu:
        return idx if idx.chunks == keys.chunks else idx.rechunk(keys.chunks)
    alike = all(len(a) == len(b) and all(x == y or (x != x and y != y) for x, y in zip(a, b))
                for a, b in zip(idx.chunks, keys.chunks))
    if alike:
        return idx
    which = " and ".join(f"{what} (axis {', '.join(map(str, u))})"
                         for what, u in (("keys", ku), ("idx", iu)) if u)
    fix = " and ".join(f"{what}.compute_chunk_sizes()"
                       for what, u in (("keys", ku), ("idx", iu)) if u)
    has = "have" if ku and iu else "has"
    raise ValueError(f"idx is not chunked as keys, and {which} {has} chunks of unknown "
                     "size, so idx cannot be rechunked: it must then have the chunks of keys "
                     f"exactly (index both with one mask of the same chunks). Or call {fix} "
                     "first; idx is then rechunked to keys")


def dask_sort(keys: "dask.array.Array", idx: "Optional[dask.array.Array]" = None, *,
              axis: int = -1, descending: bool = True, nan: str = "raise",
              threads: int = 1, records: bool = False,
              stable: bool = True) -> Union[Tuple[Any, Any], Any]:
    """Sort every run of a Dask array of keys, as ``sort`` does.

    Parameters
    ----------
    keys : dask.array.Array
        Of the dtypes ``sort`` takes in the chosen order. The runs lie
        along ``axis`` and must each be whole in one chunk: along ``axis``
        one chunk (``keys.rechunk({axis: -1})`` makes it so); the other
        axes may be chunked freely, in chunks of known or unknown size.
    idx : dask.array.Array, optional
        What travels with the keys, of the shape of keys and of the dtypes
        ``sort`` takes (any holding no Python objects in the stable order,
        uint32 in the network order); it is rechunked to the chunks of keys
        when every chunk size of both is known, and must otherwise be
        chunked as keys already (the same grid). By default the positions
        in each run.
    axis, descending, nan, threads, stable
        As for ``sort``, per chunk where Dask runs it (on the workers of a
        ``dask.distributed`` cluster, say). In the network order, with
        ``nan="raise"`` a NaN fails the computation with a ValueError
        naming the row (its index along the other axes of keys; with
        unknown chunk sizes, the chunk and the row within it).
    records : bool
        False (default): return ``(keys, idx)``, two lazy Dask arrays,
        chunked as keys, of the dtypes ``sort`` returns; computed together
        (``dask.compute(keys, idx)``) each chunk is sorted once. True: return
        one lazy Dask array of records holding both, fields ``v`` and
        ``idx``: of dtype ``RECORD`` in the network order.

    Returns
    -------
    (keys, idx) or records : dask.array.Array

    Raises
    ------
    TypeError, ValueError
        At the call, before any graph runs, for everything ``sort`` refuses
        (dtypes, masked chunks, axis, lengths, ``nan``, ``threads``,
        ``descending``, ``stable``), for arrays other than Dask arrays, for chunks
        that split a run and for an idx chunked otherwise than keys where
        a chunk size is unknown.
    """
    import dask.array as da

    check = _nanmode(nan)
    nthreads = _threads(threads)
    desc = _descending(descending)
    if not isinstance(records, (bool, np.bool_)):
        raise TypeError(f"records must be True or False, not {records!r}")
    st = _stable(stable)

    def dask_input(a, what, dtype):
        if not isinstance(a, da.Array):
            raise TypeError(f"{what} must be a dask array; got {type(a).__name__}")
        _nomask(getattr(a, "_meta", None), f"{what} (its chunks)")
        if st and what == "keys":
            if not _stablekey(a.dtype):
                raise _keyerror(a.dtype, what, True)
        elif st:
            if a.dtype.hasobject:
                raise TypeError(f"idx holds Python objects (dtype {a.dtype}), which are not "
                                "moved as bytes; pass an array of any other dtype")
        elif not _exact(a.dtype, dtype):
            raise TypeError(f"{what} must hold {np.dtype(dtype)}; got {_dtype(a.dtype)}. "
                            f"Cast explicitly, e.g. {what}.astype(np.{np.dtype(dtype)})")
        return a

    keys = dask_input(keys, "keys", np.float32)
    if keys.ndim == 0:
        raise ValueError("keys must have at least one axis; got a 0-d array")
    ax = _axis(axis, keys.ndim)
    n = keys.shape[ax]
    _length(n if n == n else None, "dask_sort", ax, st)
    if len(keys.chunks[ax]) != 1:
        raise ValueError(f"the chunks of keys split its runs: along axis {ax} they are "
                         f"{keys.chunks[ax]}, they must be one chunk of {n}; use "
                         f"keys.rechunk({{{ax}: -1}})")
    args = [keys]
    if idx is not None:
        idx = dask_input(idx, "idx", np.uint32)
        args.append(_dask_idx(idx, keys))
    kw = dict(axis=ax, descending=desc, check=check and not st, threads=nthreads, stable=st)
    kdt = keys.dtype
    idt = np.dtype(np.uint32 if not st else np.intp if idx is None else idx.dtype)
    if records:
        rec = _recordtype(kdt, idt)
        return da.map_blocks(_sortchunk, *args, dtype=rec, records=True,
                             meta=np.empty((0,) * keys.ndim, rec), **kw)
    both = da.map_blocks(_sortchunk, *args, dtype=object, records=False,
                         meta=np.empty((0,) * keys.ndim, object), **kw)
    ko = both.map_blocks(operator.getitem, 0, dtype=kdt, meta=np.empty((0,) * keys.ndim, kdt))
    io = both.map_blocks(operator.getitem, 1, dtype=idt, meta=np.empty((0,) * keys.ndim, idt))
    return ko, io


def _segmentchunk(keys: np.ndarray, idx: Optional[np.ndarray], offsets: np.ndarray, *,
                  descending: bool, threads: int) -> Any:
    """One chunk of dask_sort_segments: whole segments, offsets from its
    first key."""
    return sort_segments(np.asarray(keys), offsets, None if idx is None else np.asarray(idx),
                         descending=descending, threads=threads)


def dask_sort_segments(keys: "dask.array.Array", offsets: Any,
                       idx: "Optional[dask.array.Array]" = None, *, descending: bool = True,
                       threads: int = 1) -> Any:
    """Sort each segment of a 1-D Dask array, as ``sort_segments`` does.

    A chunk must hold whole segments: keys (and idx) are rechunked so that
    each chunk ends where the first segment that starts at or after the
    end of the given chunk starts (a chunk grows to the end of the segment
    it cuts, and segments longer than a chunk make chunks of their own).
    Each chunk is then sorted by its own offsets where Dask runs it.

    Parameters
    ----------
    keys : dask.array.Array, 1-D, of a dtype of ``STABLE_DTYPES``
        Its chunk sizes must be known (``compute_chunk_sizes()``).
    offsets : ndarray of integers, 1-D
        As for ``sort_segments``, in memory: the chunks are cut by them.
    idx : dask.array.Array, 1-D, optional
        What travels with the keys, of their length and any dtype holding
        no Python objects.
    descending, threads
        As for ``sort_segments``, per chunk.

    Returns
    -------
    keys, or (keys, idx) with idx: lazy Dask arrays chunked at segment
    bounds; computed together (``dask.compute(keys, idx)``) each chunk is
    sorted once.

    Raises
    ------
    TypeError, ValueError
        At the call, for what ``sort_segments`` refuses (dtypes, shapes,
        offsets), for arrays other than Dask arrays and for chunk sizes that
        are not known.
    """
    import dask
    import dask.array as da

    nthreads = _threads(threads)
    desc = _descending(descending)
    arrays = [("keys", keys)] + ([] if idx is None else [("idx", idx)])
    for what, a in arrays:
        if not isinstance(a, da.Array):
            raise TypeError(f"{what} must be a dask array; got {type(a).__name__}")
        _nomask(getattr(a, "_meta", None), f"{what} (its chunks)")
        if a.ndim != 1:
            raise ValueError(f"{what} must be 1-D (the segments lie along it); got shape "
                             f"{a.shape}")
        if _unknown(a):
            raise ValueError(f"{what} has chunks of unknown size; call "
                             f"{what}.compute_chunk_sizes() first")
    if not _stablekey(keys.dtype):
        raise _keyerror(keys.dtype, "keys", True)
    n = keys.shape[0]
    if idx is not None:
        if idx.dtype.hasobject:
            raise TypeError(f"idx holds Python objects (dtype {idx.dtype}), which are not "
                            "moved as bytes; pass an array of any other dtype")
        if idx.shape != keys.shape:
            raise ValueError(f"idx must have the shape of keys {keys.shape}; got shape "
                             f"{idx.shape}")
    o = _offsets(offsets, n).astype(np.int64)
    # Each given chunk's end moved on to the next segment's start.
    ends = np.cumsum(keys.chunks[0])[:-1]
    cuts = np.unique(o[np.searchsorted(o, ends)]) if ends.size else ends
    bounds = np.concatenate([[0], cuts[(cuts > 0) & (cuts < n)], [n]]).astype(np.int64)
    chunks = (tuple(int(c) for c in np.diff(bounds)),) if n else keys.chunks
    keys = keys.rechunk(chunks)
    idx = None if idx is None else idx.rechunk(chunks)
    kw = dict(descending=desc, threads=nthreads)
    kparts, iparts = [], []
    for j, (lo, hi) in enumerate(zip(bounds[:-1], bounds[1:])):
        a, b = np.searchsorted(o, [lo, hi])
        local = o[a:b + 1] - lo
        part = dask.delayed(_segmentchunk, pure=True)(
            keys.blocks[j], None if idx is None else idx.blocks[j], local, **kw)
        if idx is None:
            kparts.append(da.from_delayed(part, (int(hi - lo),), keys.dtype))
        else:
            kparts.append(da.from_delayed(part[0], (int(hi - lo),), keys.dtype))
            iparts.append(da.from_delayed(part[1], (int(hi - lo),), idx.dtype))
    ko = da.concatenate(kparts)
    return ko if idx is None else (ko, da.concatenate(iparts))
