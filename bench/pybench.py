"""What the Python benchmarks share: the machine and its load, the methods
taking turns, the shared library's C calls, the spread of the repetitions,
and the command line that runs a benchmark or reports a stored run.

Imported by bench/pysort.py, bench/pystable.py and bench/pylong.py, which
put their own directory first on sys.path when run as scripts.
"""
import argparse
import ctypes
import json
import os
import platform
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent

# The key types of sortkernels_stable and sortkernels_segments and their
# flags (kernels/sortkernels.h).
KEYTYPE = {"float32": 1, "float64": 2, "int32": 5, "int64": 7}
ASCENDING, POS64, OFFSETS64 = 1, 2, 4


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k.strip() in ("model name", "Model"):
                    return v.strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def uptime():
    try:
        return Path("/proc/loadavg").read_text().split()[:3]
    except OSError:
        return None


def pinned():
    return hasattr(os, "sched_getaffinity") and len(os.sched_getaffinity(0)) == 1


def machine():
    """Where a run is made: the CPU, the interpreter, numpy and the package's path."""
    import sortkernels as sk

    return {"cpu": cpu_name(), "cores": os.cpu_count(), "python": platform.python_version(),
            "numpy": np.__version__, "sortkernels": sk.__version__, "target": sk.target()}


def library(path):
    """The shared library at path, sortkernels_stable and
    sortkernels_segments typed, or None."""
    if not path:
        return None
    lib = ctypes.CDLL(path)
    p, n = ctypes.c_void_p, ctypes.c_size_t
    lib.sortkernels_stable.argtypes = [ctypes.c_int, p, p, p, n, n, ctypes.c_uint]
    lib.sortkernels_segments.argtypes = [ctypes.c_int, p, p, p, p, p, n, n, p, n, ctypes.c_uint]
    lib.sortkernels_stable.restype = lib.sortkernels_segments.restype = ctypes.c_int
    return lib


def address(a):
    """The data pointer of a, or None (NULL) for no array."""
    return None if a is None else a.ctypes.data


def keys(rng, dt, shape):
    """Floats normal, integers uniform over their dtype; no NaN."""
    if dt.startswith("float"):
        return rng.standard_normal(shape).astype(dt)
    info = np.iinfo(dt)
    return rng.integers(info.min, info.max, shape, dtype=dt, endpoint=True)


def bits(a):
    return a.view(f"u{a.dtype.itemsize}")


def turns(fns, reps, shuffle, check, per=1, fresh=None):
    """{name: [ns per `per` of each repetition]} of the methods fns, all
    taking turns in the order shuffle gives them in each repetition.  Each
    is called with fresh() if given (made before the clock starts), with
    nothing otherwise; check(name, result) sees the first repetition's."""
    samples = {name: [] for name in fns}
    order = list(fns)
    for rep in range(reps):
        shuffle.shuffle(order)
        for name in order:
            arg = () if fresh is None else (fresh(),)
            t = time.perf_counter()
            got = fns[name](*arg)
            samples[name].append((time.perf_counter() - t) * 1e9 / per)
            if rep == 0:
                check(name, got)
            del got, arg
    return samples


def spread(s):
    q1, q2, q3 = np.percentile(s, [25, 50, 75])
    return (q3 - q1) / q2


def conditions(run, spreads):
    """How long a run took, its load and the spread of its repetitions."""
    return (f"{run['seconds']} s; load average (1, 5, 15 min) "
            f"{' '.join(run['load_before'] or ['?'])} before, "
            f"{' '.join(run['load_after'] or ['?'])} after; spread of the repetitions "
            f"(interquartile range over the median) median {100 * np.median(spreads):.1f} %, "
            f"largest {100 * max(spreads):.1f} %.")


def main(doc, out, quick, measure, report, indent=None, options=()):
    """The command line of a benchmark: measure(args) makes a run, stored
    as JSON; report(runs) makes the Markdown of it and the runs of
    --compare, written to --out and printed.  options: more (flags, keywords)
    for add_argument; out: the report's file in bench/results; quick: what
    --quick runs."""
    ap = argparse.ArgumentParser(description=doc.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help=quick)
    for flags, kw in options:
        ap.add_argument(*flags, **kw)
    ap.add_argument("--out", default=str(HERE / "results" / out))
    ap.add_argument("--json", help="where the measurements go (default: --out as .json)")
    ap.add_argument("--report", help="no run: the report of these measurements")
    ap.add_argument("--compare", action="append", default=[],
                    help="measurements of another run to put beside")
    a = ap.parse_args()
    if a.report:
        run = json.loads(Path(a.report).read_text())
    else:
        run = measure(a)
        dest = Path(a.json or Path(a.out).with_suffix(".json"))
        dest.parent.mkdir(parents=True, exist_ok=True)
        dest.write_text(json.dumps(run, indent=indent) + "\n")
    runs = [run] + [json.loads(Path(c).read_text()) for c in a.compare]
    text = report(runs)
    Path(a.out).parent.mkdir(parents=True, exist_ok=True)
    Path(a.out).write_text(text)
    print(text)
