#!/usr/bin/env python3
"""Single-point faults in the kernels, one at a time.

Each mutant changes one place in kernels/ (or in the self-test's program)
in a scratch copy of the sources;
the copy is rebuilt incrementally, each suite built alone and run in one
process, the quick ones first, stopping at the first failure;
if they all pass, every test runs under ctest too.
A mutant of the Python package (python/) is caught by the package's pytest
suite instead, on the extension built in place in the copy by setup.py
with Debian's interpreter: first the test it names, the one that pins the
behaviour it breaks, and only if that passes the whole suite.
A mutant is caught when a test fails, or a suite runs past 10 minutes.
The unchanged copy must pass first, in each build the mutants ask for
(most run every network as a loop; see build below).  Objects go through
ccache where it is installed, so that the copies share them and the
rebuild after a mutant is undone costs no compile.
Prints each mutant, the test that caught it and the CPU time its commands
took; the exit status is 1 if any mutant was not caught, did not build or
did not find its place.

A mutant finds its place by a piece of code (a statement, a signature),
never by comment text, so that rewording a comment moves no mutant.

    python3 tools/mutants.py [-j JOBS] [-k TEXT] [--dir DIR] [-- CMAKE ARGS]
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def pathfile(name):
    """The file of the batch path of this name in kernels/paths.list."""
    with open(os.path.join(ROOT, "kernels", "paths.list")) as f:
        names = [line.split()[0] for line in f if line[:1].isalpha()]
    if name not in names:
        sys.exit("no path %r in kernels/paths.list" % name)
    return "kernels/batch/%s.cpp" % name


ISA = "kernels/isa/sse2.h"
MOVES = "kernels/isa/moves.h"
MV, PR, N8 = "kernels/single/records.h", "kernels/single/pair.h", "kernels/single/net8.h"
S4, S8, S12 = "kernels/single/sort4.cpp", "kernels/single/sort8.cpp", "kernels/single/sort12.cpp"
W, COL = "kernels/networks.h", "kernels/batch/columns.h"
C8, DP = pathfile("avx2"), "kernels/dispatch.cpp"
C16, WIDE = pathfile("avx512"), "kernels/batch/wide.h"
Q, ANY = "kernels/batch/quad.h", "kernels/single/any.h"
# The comparator of the column network, which runs every length.
CX = "C::cx(k[c.a], k[c.b], i[c.a], i[c.b]);"
# How the list of a network from the literature starts in networks.h.
LIST = "    static constexpr comparator comps[] = {\n        "
AR, PL = "kernels/arrays.cpp", "kernels/place.h"
# Split arrays straight into columns.
SP = "kernels/batch/split.h"
# The stable order: the ranks of the keys, the engine, the entry point.
SK, SE, SS = "kernels/stable/keys.h", "kernels/stable/engine.h", "kernels/stable/sort.cpp"
# Its long rows and segments.
LO, SG = "kernels/stable/long.cpp", "kernels/stable/segments.cpp"
HDR, ST, HN = "kernels/sortkernels.h", "selftest/main.cpp", "selftest/harness.cpp"
PY, PYC = "python/sortkernels/__init__.py", "python/src/_core.cpp"
# The interpreter that Debian's numpy, pytest and Dask belong to.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# The extension's compiler through ccache, where it is installed: after a
# mutant of _core.cpp is undone, the next build finds the unchanged object.
PYCC = subprocess.run([PYTHON, "-c", "import sysconfig; print(sysconfig.get_config_var('CC'))"],
                      stdout=subprocess.PIPE, text=True).stdout.strip()
PYCC = "ccache " + PYCC if PYCC and shutil.which("ccache") else None
# The looks for NaNs before anything is written, in _core.cpp's sortrows
# and sortrecords, and the same with the GIL held for them.
NOGIL = "        py::gil_scoped_release nogil;\n"
NANLOOK = NOGIL + """        if (check && prescan)
            bad = parallel(j.nrows, threads, minrows,
                           [&](size_t r0, size_t r1) { return firstnan(j, r0, r1); });
"""
RECLOOK = NOGIL + """        if (check)
            bad = parallel(nrows, threads, minrows,
                           [&](size_t r0, size_t r1) { return firstnanrow(t, n, r0, r1); });
"""
SC = pathfile("scalar")


class build(tuple):
    """A build a mutant runs in: its name and its CMake arguments; expect,
    the path its tests must find (SORTKERNELS_EXPECT_TARGET), where that is
    not the caller's; suites, where given, the only suites built and run
    in it: its mutants must be caught by one of them, and no other test
    is run."""

    def __new__(cls, name, *args, expect=None, suites=None):
        b = super().__new__(cls, (name,) + args)
        b.expect = expect
        b.suites = suites
        return b


# Most faults show whatever the unroll: those mutants build every network
# longer than 2 as a loop, which compiles in seconds, and so also test that
# the loops give the unrolled networks' bytes at every length.  A fault in
# the unrolled form (the column network's program, any.h's unrolled table,
# the avx512 path's chunks) needs the networks it touches unrolled; a fault
# that only one compiler shows, that compiler.
# Clang, which compiles the vector paths in a half to a quarter of GCC's
# time; GCC builds every one of them unchanged in CI's other builds.
# The builds other than LOOPS hold a few mutants each, of the batch
# networks or of the floating-point flags: those build and run only the
# suites that look at them.
LOOPS = build("loops", "-DSORTKERNELS_UNROLL=2", "-DCMAKE_CXX_COMPILER=clang++")
# The suites that look at the batch networks.
BATCH = ("batch_test", "digest_test", "arrays_test", "fpenv_test")
# The unrolled build and portable-clang below are CI's x86-64 Clang
# platforms (.ci/platforms clang, portable-clang), the same flags, so that
# ccache hands their unchanged objects over.
UNROLLED = build("unrolled", "-DCMAKE_CXX_COMPILER=clang++", "-DSORTKERNELS_WERROR=ON",
                 suites=BATCH)
# The column network's unrolled program is the same on every path: its
# mutants build the portable library, one path of plain C++, unrolled as
# far as they need, which recompiles in a fraction of the x86 paths' time.
PORTABLE_UNROLLED = build("portable-unrolled", "-DSORTKERNELS_PORTABLE=ON",
                          "-DSORTKERNELS_UNROLL=13", "-DCMAKE_CXX_COMPILER=clang++",
                          expect="scalar", suites=BATCH)
# Clang, not told that the flags are read, compiles a quiet compare of the
# vector paths as the signalling one: GCC alone shows that fault.
LOOPS_GCC = build("loops-gcc", "-DSORTKERNELS_UNROLL=2", "-DCMAKE_CXX_COMPILER=g++",
                  suites=("fpenv_test",))
PORTABLE_CLANG = build("portable-clang", "-DSORTKERNELS_PORTABLE=ON",
                       "-DCMAKE_CXX_COMPILER=clang++", "-DSORTKERNELS_WERROR=ON", expect="scalar",
                       suites=("fpenv_test",))
# A fault in a header that every path compiles (the networks, the column
# engine, the split arrays' columns, the stable order's keys and engine)
# shows on any path: its mutants
# build the portable library as loops, one path of plain C++, which
# recompiles in a fifth of the time of the three x86 paths that such a
# header reaches.  So do those of the avx512 path's 16-lane engine
# (wide.h), which wide_test runs on plain C++ lanes: there a mutant
# recompiles that suite alone, not the avx512 path's file.  A mutant of
# those files that needs a vector path names its build.
PORTABLE_LOOPS = build("portable-loops", "-DSORTKERNELS_PORTABLE=ON", "-DSORTKERNELS_UNROLL=2",
                       "-DCMAKE_CXX_COMPILER=clang++", expect="scalar")


class first(str):
    """The test a mutant of the Python package runs first, as FILE::FUNCTION
    under python/tests: the one that pins the behaviour it breaks.  Only if
    that test passes does the whole suite run."""


# The build of a mutant that names none, by its file.
HOME = {W: PORTABLE_LOOPS, COL: PORTABLE_LOOPS, SK: PORTABLE_LOOPS, SE: PORTABLE_LOOPS,
        WIDE: PORTABLE_LOOPS, SP: PORTABLE_LOOPS}


def lane_mask(lane):
    keep = ["0" if j == lane else "-1" for j in (3, 2, 1, 0)]
    return "_mm_castsi128_ps(_mm_set_epi32(%s))" % ", ".join(keep)


# For net8, which runs on one lane group or on a pair: the masked
# compare-exchange for both, put in before it.
NET8 = "template <class G>\nVEC_INLINE void net8("
NET8BODY = "VEC_INLINE void net8(G &lo, G &hi) {\n"
CSWAPMASK = """VEC_INLINE void cswapmask(grp &lo, grp &hi, __m128 keep) {
    const __m128 m = _mm_and_ps(outoforder(lo.keys, hi.keys), keep);
    xswap(lo.keys, hi.keys, m);
    xswap(lo.idxs, hi.idxs, m);
}
template <class G>
VEC_INLINE void cswapmask(G &lo, G &hi, __m128 keep) {
    cswapmask(lo.x, hi.x, keep);
    cswapmask(lo.y, hi.y, keep);
}
"""


def net8_drop_lane(i, lane):
    return ("net8 cswap %d drops lane %d" % (i, lane), N8,
            [(NET8, CSWAPMASK + NET8, 1),
             ("    cswap(lo, hi);", "    cswapmask(lo, hi, %s);" % lane_mask(lane), i)])


# For sort4, on one table or a pair: the record-wise compare-exchange with
# some records' comparators left out (keep: lanes of the records kept).
SORT4 = "template <class T>\nVEC_INLINE void sort4on("
RCSWAPMASK = """VEC_INLINE void rcswapmask(rec2 &p, rec2 &q, __m128 keep) {
    xswap(p, q, _mm_and_ps(outoforder(opaque(spread(p)), spread(q)), keep));
}
VEC_INLINE void rcswapmask(recs &p, recs &q, __m128 keep) {
    rcswapmask(p.x, q.x, keep);
    rcswapmask(p.y, q.y, keep);
}
"""


def sort4_drop_record(i, pq, nth, rec):
    keep = ["0" if j // 2 == rec else "-1" for j in (3, 2, 1, 0)]
    mask = "_mm_castsi128_ps(_mm_set_epi32(%s))" % ", ".join(keep)
    return ("sort4 rcswap %d drops record %d" % (i + 1, rec), S4,
            [(SORT4, RCSWAPMASK + SORT4, 1),
             ("rcswap(%s);" % pq, "rcswapmask(%s, %s);" % (pq, mask), nth)])


# For sort12: its compare-exchange of g2 and g0 without one lane's comparator.
SORT12 = "template <class T>\nVEC_INLINE void sort12on("


def sort12_drop_lane(i, lane):
    return ("sort12 cswap %d drops lane %d" % (i, lane), S12,
            [(SORT12, CSWAPMASK + SORT12, 1),
             ("cswap(g2, g0);", "cswapmask(g2, g0, %s);" % lane_mask(lane), i)])


# (what, file, text, replacement, which occurrence of the text: 1 = first),
# or (what, file, [(text, replacement, occurrence), ...]) for a fault that
# needs a helper put in first.  Left out as equivalent: sort8n without pairs
# (the condition on the word size made false), which by design leaves every
# table exactly as the loop of single calls does.
MUTANTS = [
    # The compare rule.
    ("compare a > b: NaN never exchanges", ISA, "_mm_cmpnle_ps(a, b)", "_mm_cmpgt_ps(a, b)", 1),
    ("compare not(a < b): equal keys exchange", ISA,
     "_mm_cmpnle_ps(a, b)", "_mm_cmpnlt_ps(a, b)", 1),
    ("compare a < b: ascending", ISA, "_mm_cmpnle_ps(a, b)", "_mm_cmplt_ps(a, b)", 1),
    ("compare a != b", ISA, "_mm_cmpnle_ps(a, b)", "_mm_cmpneq_ps(a, b)", 1),
    ("rcswap compares q with p", MV,
     "outoforder(opaque(spread(p)), spread(q))", "outoforder(spread(q), opaque(spread(p)))", 1),
    ("rcswap compares the index lanes too", MV,
     "outoforder(opaque(spread(p)), spread(q))", "spread(outoforder(p, q))", 1),
    ("cswap compares hi with lo", MV,
     "outoforder(lo.keys, hi.keys)", "outoforder(hi.keys, lo.keys)", 1),
    # Shuffle selectors.
    ("rot turns the other way", MOVES, "perm<3, 0, 1, 2>(x)", "perm<1, 2, 3, 0>(x)", 1),
    ("rot lanes [3, 0, 2, 1]", MOVES, "perm<3, 0, 1, 2>(x)", "perm<3, 0, 2, 1>(x)", 1),
    ("swaph lanes [3, 2, 1, 0]", MOVES, "perm<2, 3, 0, 1>(x)", "perm<3, 2, 1, 0>(x)", 1),
    ("unzip lanes [0, 1, 2, 3]", MOVES, "perm<0, 2, 1, 3>(x)", "perm<0, 1, 2, 3>(x)", 1),
    ("unziprev lanes [0, 2, 1, 3]", MOVES, "perm<2, 0, 3, 1>(x)", "perm<0, 2, 1, 3>(x)", 1),
    ("unziprev lanes [2, 0, 1, 3]", MOVES, "perm<2, 0, 3, 1>(x)", "perm<2, 0, 1, 3>(x)", 1),
    ("spread keeps the index lanes' results", MOVES, "perm<0, 0, 2, 2>(x)",
     "perm<0, 1, 2, 3>(x)", 1),
    ("spread from the index lanes", MOVES, "perm<0, 0, 2, 2>(x)", "perm<1, 1, 3, 3>(x)", 1),
    ("spread from record 0 only", MOVES, "perm<0, 0, 2, 2>(x)", "perm<0, 0, 0, 0>(x)", 1),
    # Half moves.
    ("lowhalves moves high halves", ISA, "_mm_movelh_ps(a, b)", "_mm_movehl_ps(b, a)", 1),
    ("highhalves moves low halves", ISA, "_mm_movehl_ps(b, a)", "_mm_movelh_ps(a, b)", 1),
    ("regroup lo keys from low halves", MV, "lo = {highhalves(h.keys", "lo = {lowhalves(h.keys", 1),
    ("regroup lo idxs from low halves", MV,
     "highhalves(h.idxs, l.idxs)}", "lowhalves(h.idxs, l.idxs)}", 1),
    ("regroup hi keys from high halves", MV,
     "hi = {lowhalves(h.keys", "hi = {highhalves(h.keys", 1),
    ("group takes keys and idxs the other way", MV,
     "return {lowhalves(xs, ys), highhalves(xs, ys)};",
     "return {highhalves(xs, ys), lowhalves(xs, ys)};", 1),
    # The exchange.
    ("xswap leaves y", MV, "    y = vxor(y, d);\n", "", 1),
    ("xswap without the mask", MV, "vand(vxor(x, y), m)", "vxor(x, y)", 1),
    ("cswap idxs under a mask taken after the keys moved", MV, "xswap(lo.idxs, hi.idxs, m);",
     "xswap(lo.idxs, hi.idxs, outoforder(lo.keys, hi.keys));", 1),
    ("cswap leaves the idxs", MV, "    xswap(lo.idxs, hi.idxs, m);\n", "", 1),
    # The floating-point control state (MXCSR), changed for the caller.
    ("net8 sets flush-to-zero and denormals-are-zero", N8,
     NET8BODY, NET8BODY + "    _mm_setcsr(_mm_getcsr() | 0x8040);\n", 1),
    ("net8 sets flush-to-zero", N8,
     NET8BODY, NET8BODY + "    _mm_setcsr(_mm_getcsr() | 0x8000);\n", 1),
    ("rcswap sets denormals-are-zero", MV,
     "{ xswap(p, q, outoforder(opaque(spread(p)), spread(q))); }",
     "{\n    _mm_setcsr(_mm_getcsr() | 0x0040);\n"
     "    xswap(p, q, outoforder(opaque(spread(p)), spread(q)));\n}", 1),
    # Stores.
    ("store4 low and high records exchanged", MV,
     "store2(t, r, lowlanes(", "store2(t, r, highlanes(", 1),
    ("store4 second pair to records 1, 2", MV,
     "store2(t, r + 2, highlanes(", "store2(t, r + 1, highlanes(", 1),
    # net8, pass by pass.
    *[("net8 drops cswap %d" % i, N8, "    cswap(lo, hi);", "", i) for i in range(1, 8)],
    *[("net8 repeats cswap %d" % i, N8,
       "    cswap(lo, hi);", "    cswap(lo, hi);\n    cswap(lo, hi);", i) for i in range(1, 8)],
    *[net8_drop_lane(i, j) for i in range(1, 8) for j in range(4)],
    ("net8 cswap 1 exchanged arguments", N8, "    cswap(lo, hi);", "    cswap(hi, lo);", 1),
    ("net8 cswap 4 exchanged arguments", N8, "    cswap(lo, hi);", "    cswap(hi, lo);", 4),
    ("net8 drops regroup 1", N8, "    regroup(lo, hi);\n", "", 1),
    ("net8 drops regroup 2", N8, "    regroup(lo, hi);\n", "", 2),
    ("net8 drops swaph", N8, "    hi = swaph(hi);\n", "", 1),
    ("net8 drops unzip", N8, "    lo = unzip(lo);\n", "", 1),
    ("net8 unziprev made unzip", N8, "hi = unziprev(hi);", "hi = unzip(hi);", 1),
    ("net8 drops rotation 1", N8, "    lo = rot(lo);\n", "", 1),
    ("net8 drops the last rotation", N8, "    lo = rot(lo);", "", 4),
    # sort4.
    ("sort4 drops rcswap 1", S4, "    rcswap(p, q);", "", 1),
    ("sort4 drops rcswap 2", S4, "    rcswap(a, b);", "", 1),
    ("sort4 drops rcswap 3", S4, "    rcswap(a, b);", "", 2),
    ("sort4 repeats rcswap 1", S4, "rcswap(p, q);", "rcswap(p, q); rcswap(p, q);", 1),
    ("sort4 repeats rcswap 2", S4, "rcswap(a, b);", "rcswap(a, b); rcswap(a, b);", 1),
    ("sort4 repeats rcswap 3", S4, "rcswap(a, b);", "rcswap(a, b); rcswap(a, b);", 2),
    *[sort4_drop_record(i, pq, n, r)
      for i, (pq, n) in enumerate([("p, q", 1), ("a, b", 1), ("a, b", 2)]) for r in range(2)],
    ("sort4 rcswap 1 exchanged arguments", S4, "rcswap(p, q);", "rcswap(q, p);", 1),
    ("sort4 rcswap 3 exchanged arguments", S4, "rcswap(a, b);", "rcswap(b, a);", 2),
    ("sort4 a from high halves", S4, "auto a = lowhalves(p, q);", "auto a = highhalves(p, q);", 1),
    ("sort4 b from low halves", S4, "auto b = highhalves(p, q);", "auto b = lowhalves(p, q);", 1),
    ("sort4 drops swaph of b", S4, "    b = swaph(b);", "", 1),
    ("sort4 stores a unswapped", S4, "store2(t, 2, swaph(a));", "store2(t, 2, a);", 1),
    ("sort4 stores b to records 2, 3", S4, "store2(t, 0, b);", "store2(t, 2, b);", 1),
    # sort8.
    ("sort8 lo from records 0, 1, 2, 3", S8, "group(r01, r45)", "group(r01, r23)", 1),
    ("sort8 hi from records 6, 7, 2, 3", S8, "group(r23, r67)", "group(r67, r23)", 1),
    ("sort8 net8 exchanged arguments", S8, "net8(lo, hi);", "net8(hi, lo);", 1),
    ("sort8 stores lo first", S8, "store4(t, 0, hi);", "store4(t, 0, lo);", 1),
    ("sort8 stores lo to records 3..6", S8, "store4(t, 4, lo);", "store4(t, 3, lo);", 1),
    # sort12.
    *[("sort12 drops cswap %d" % i, S12, "    cswap(g2, g0);", "", i) for i in range(1, 5)],
    *[sort12_drop_lane(i, j) for i in range(1, 5) for j in range(4)],
    ("sort12 repeats cswap 1", S12, "cswap(g2, g0);", "cswap(g2, g0); cswap(g2, g0);", 1),
    ("sort12 repeats cswap 4", S12, "cswap(g2, g0);", "cswap(g2, g0); cswap(g2, g0);", 4),
    ("sort12 cswap 1 exchanged arguments", S12, "cswap(g2, g0);", "cswap(g0, g2);", 1),
    ("sort12 drops rotation 1", S12, "    g0 = rot(g0);\n", "", 1),
    ("sort12 first net8 exchanged arguments", S12, "net8(g2, g1);", "net8(g1, g2);", 1),
    ("sort12 drops the first net8", S12, "    net8(g2, g1);", "", 1),
    ("sort12 drops the second net8", S12, "    net8(g1, g0);", "", 1),
    ("sort12 stores g2 to records 4..7", S12, "store4(t, 8, g2);", "store4(t, 4, g2);", 1),
    ("sort12 stores g1 where g0 goes", S12, "store4(t, 4, g1);", "store4(t, 0, g1);", 1),
    # The pair operations of the batch kernels.
    ("pair swaph leaves the second table", PR, "{swaph(p.x), swaph(p.y)}", "{swaph(p.x), p.y}", 1),
    ("pair lowhalves takes b of the first table", PR,
     "lowhalves(a.y, b.y)", "lowhalves(a.y, b.x)", 1),
    ("pair rcswap skips the second table", PR, "    rcswap(p.y, q.y);\n", "", 1),
    ("pair rot leaves the second table", PR, "{rot(g.x), rot(g.y)}", "{rot(g.x), g.y}", 1),
    ("pair unziprev leaves the second table", PR,
     "{unziprev(g.x), unziprev(g.y)}", "{unziprev(g.x), g.y}", 1),
    ("pair cswap skips the second table", PR, "    cswap(lo.y, hi.y);\n", "", 1),
    ("pair regroup skips the second table", PR, "    regroup(lo.y, hi.y);\n", "", 1),
    ("pair load2 second table two records early", PR,
     "load2(p.t + n, r)}", "load2(p.t + n - 2, r)}", 1),
    ("pair store2 second table over the first", PR,
     "store2(p.t + n, r, x.y);", "store2(p.t, r, x.y);", 1),
    ("pair group second table from x twice", PR, "group(x.y, y.y)", "group(x.y, x.y)", 1),
    ("pair store4 second table four records early", PR,
     "store4(p.t + n, r, g.y);", "store4(p.t + n - 4, r, g.y);", 1),
    # The batch loops.
    ("sort4n steps one table per pair", S4, "t += 2 * 4", "t += 4", 1),
    ("sort4n leaves the odd table", S4, "    if (count) sort4(t);", "", 1),
    ("sort4n sorts a table past the batch", S4, "if (count) sort4(t);", "sort4(t);", 1),
    ("sort4n on an empty batch sorts the four records around its start", DP,
     "void sort4n(datarec *t, size_t count) {",
     "void sort4n(datarec *t, size_t count) {\n    if (!count) sort4(t - 2);", 1),
    ("sort8n steps one table per pair", S8, "t += 2 * 8", "t += 8", 1),
    ("sort8n leaves the last table", S8,
     "count > 0; --count, t += 8", "count > 1; --count, t += 8", 1),
    ("sort12n steps one table per pair", S12, "t += 2 * 12", "t += 12", 1),
    ("sort12n leaves the odd table", S12, "    if (count) sort12(t);", "", 1),
    ("sort12n sorts a table past the batch", S12, "if (count) sort12(t);", "sort12(t);", 1),
    # The networks as data, which the column paths run.
    ("wires: sort4's NaN-only comparator the other way round", W,
     "{0, 3}, {2, 1},", "{3, 0}, {2, 1},", 1),
    ("wires: sort8 output order with two wires exchanged", W,
     "{2, 0, 6, 4, 3, 1, 7, 5}", "{0, 2, 6, 4, 3, 1, 7, 5}", 1),
    ("wires: sort12 last two outputs exchanged", W, "5, 9, 7, 11}", "5, 9, 11, 7}", 1),
    ("wires: sort12 comparator (6, 4) the other way round", W,
     "{6, 4}, {7, 5}", "{4, 6}, {7, 5}", 1),
    # The networks from the list, which the model runs as well: only the
    # proof (tests/proof_test.cpp) can catch these.
    ("networks: net<23> first comparator turned round", W,
     "comparators = 114, layers = 14;\n%s{1, 0}," % LIST,
     "comparators = 114, layers = 14;\n%s{0, 1}," % LIST, 1),
    ("networks: net<32> without {31, 15}", W, "{31, 15}, ", "", 1),
    # The column network: comparators dropped, loads late, stores early.
    *[("columns drop comparator %d of %d" % (c, n), COL, CX,
       "if (!(n == %d && o.x == %d)) %s" % (n, c, CX), 1, PORTABLE_UNROLLED)
      for n, c in [(4, 0), (4, 4), (4, 5), (8, 0), (8, 13), (8, 27), (12, 0), (12, 20), (12, 47),
                   (12, 71), (5, 4), (9, 12), (13, 44)]],
    # The same network as a loop, as lengths above SORTKERNELS_UNROLL run it:
    # 3 and 13 only in a build that unrolls less than the sanitizer builds.
    *[("columns loop drops comparator %d of %d" % (c, n), COL, CX,
       "if (!(n == %d && &c - networks::net<n>::comps == %d)) %s" % (n, c, CX), 2)
      for n, c in [(3, 2), (13, 44), (17, 35), (32, 184)]],
    ("columns loop loads one pair of wires short", COL,
     "for (int w = 0; w + 1 < n; w += 2)", "for (int w = 0; w + 3 < n; w += 2)", 1),
    ("columns loop stores one pair of records short", COL,
     "for (int r = 0; r + 1 < n; r += 2) {", "for (int r = 0; r + 3 < n; r += 2) {", 1),
    ("columns load a wire pair at its last comparator", COL,
     "return pair(g) ? std::min(first(2 * g), first(2 * g + 1))",
     "return pair(g) ? std::max(first(2 * g), first(2 * g + 1))", 1, PORTABLE_UNROLLED),
    ("columns store an output pair at its first wire's end", COL,
     "return pair(g) ? std::max(a, last(networks::outwire<n>(2 * g + 1))) : a;",
     "return pair(g) ? std::min(a, last(networks::outwire<n>(2 * g + 1))) : a;", 1,
     PORTABLE_UNROLLED),
    # The order the comparators run in, and the program built on it.
    ("columns loads and stores placed by the order of networks.h", COL,
     "const networks::comparator c = w::comps[order<n, live>.at[s]];",
     "const networks::comparator c = w::comps[order<n, 0>.at[s]];", 1, PORTABLE_UNROLLED),
    ("columns program runs the comparators in the order of networks.h", COL,
     "p.ops[k++] = {op::cx, order<n, live>.at[s]};", "p.ops[k++] = {op::cx, s};", 1,
     PORTABLE_UNROLLED),
    ("columns step one table per block", COL,
     "done += lanes, t += step) sort(t);", "done += lanes, t += n) sort(t);", 1),
    ("columns fetching loop steps one table per block", COL,
     "done += lanes, t += step) {", "done += lanes, t += n) {", 1),
    ("columns fetching loop sorts the block it fetches", COL,
     "            sort(t);\n", "            sort(t + ahead * step);\n", 1),
    ("columns sort the last whole block twice", COL, "    return done;",
     "    if (done) sort(t - step);\n    return done;", 1),
    # The SSE2 columns.
    ("sse2 transpose takes low lanes twice", Q, "const vf c = highlanes(x0, x1)",
     "const vf c = lowlanes(x0, x1)", 1),
    ("sse2 columns leave the indices", Q, "        xswap(ia, ib, m);\n", "", 1),
    ("sse2 path leaves the remainder of the other lengths", Q,
     "vec::anyn<n>(t + done * n, count - done);", "(void)done;", 1),
    ("sse2 path leaves the remainder", Q,
     "sk::pairs<n>(t + done * n, count - done);", "(void)done;", 1),
    ("sse2 odd length: lone wire of table 3 from table 2", Q,
     "load8(p + 3 * stride)", "load8(p + 2 * stride)", 1),
    ("sse2 odd length: lone record of table 3 into table 2", Q,
     "store8high(p + 3 * stride, d);", "store8high(p + 2 * stride, d);", 1),
    ("sse2 path leaves the remainder of a length without a kernel", Q,
     "        vec::anyn<n>(t + done * n, count - done);", "        {}", 1),
    ("sse2 path remainder of a length without a kernel from the wrong table", Q,
     "vec::anyn<n>(t + done * n, count - done);", "vec::anyn<n>(t + done, count - done);", 1),
    # One table at a time, one record a vector.
    ("anyn leaves the last table", ANY,
     "for (; count > 0; --count, t += n)", "for (; count > 1; --count, t += n)", 1),
    ("anyn compares b with a", ANY,
     "outoforder0(x[w::comps[c].a], x[w::comps[c].b])",
     "outoforder0(x[w::comps[c].b], x[w::comps[c].a])", 1, UNROLLED),
    ("anyn compares the index lanes too", ANY,
     "broadcast(outoforder0(x[w::comps[c].a], x[w::comps[c].b]))",
     "spread(outoforder(x[w::comps[c].a], x[w::comps[c].b]))", 1, UNROLLED),
    ("anyn exchanges the keys alone", ANY,
     "broadcast(outoforder0(", "(outoforder0(", 1, UNROLLED),
    ("anyn loop exchanges the keys alone", ANY,
     "xswap(x[c.a], x[c.b], broadcast(outoforder0(x[c.a], x[c.b])));",
     "xswap(x[c.a], x[c.b], outoforder0(x[c.a], x[c.b]));", 1),
    # The AVX2 columns.
    ("avx2 compare a > b: NaN never exchanges", C8,
     "const auto keep = a <= b;", "const auto keep = ~(a > b);", 1),
    ("avx2 compare not(a < b): equal keys exchange", C8,
     "const auto keep = a <= b;", "const auto keep = a < b;", 1),
    ("avx2 compare quiet: a quiet NaN raises nothing", C8, "const auto keep = a <= b;",
     "const auto keep = decltype(a <= b)(_mm256_cmp_ps(a, b, _CMP_LE_OQ));", 1, LOOPS_GCC),
    ("avx2 compare clears the caller's exception flags", C8,
     "        const auto keep = a <= b;",
     "        _mm_setcsr(_mm_getcsr() & ~0x3cu);\n"
     "        const auto keep = a <= b;", 1),
    ("avx2 second index blend from the new first", C8,
     "ib = keep ? j : i;", "ib = keep ? j : ia;", 1),
    ("avx2 second key blend from the new first", C8,
     "kb = keep ? b : a;", "kb = keep ? b : ka;", 1),
    ("avx2 transpose: first column from the high halves", C8,
     "x0 = _mm256_shuffle_ps(a, b, 0x44);", "x0 = _mm256_shuffle_ps(a, b, 0xEE);", 1),
    ("avx2 load: table 5 in place of table 4", C8,
     "a = halves(at(0), at(4));", "a = halves(at(0), at(5));", 1),
    ("avx2 store: tables 1 and 5 exchanged", C8,
     "store16x2(p + stride, p + 5 * stride, b);", "store16x2(p + 5 * stride, p + stride, b);", 1),
    ("avx2 odd length: lone wire of table 7 from table 6", C8,
     "x3 = halves(at(3), at(7));", "x3 = halves(at(3), at(6));", 1),
    ("avx2 odd length: lone record of table 7 into table 6", C8,
     "store8high(p + 7 * stride, dhi)", "store8high(p + 6 * stride, dhi)", 1),
    ("avx2 path leaves the remainder", C8,
     "        sk::sse2path.sort[n](t + done * n, count - done);\n", "", 1),
    ("avx2 path remainder from the wrong table", C8,
     "sk::sse2path.sort[n](t + done * n, count - done);",
     "sk::sse2path.sort[n](t + done, count - done);", 1),
    # The portable compare, which Clang makes quiet unless told that the
    # flags are read: only the portable build with Clang runs it so.
    ("scalar compare quiet under Clang: a NaN key raises nothing", SC,
     "#if defined(__clang__)\n#pragma STDC FENV_ACCESS ON\n#endif\n", "", 1, PORTABLE_CLANG),
    # The AVX-512 columns: the vocabulary, the sixteen-lane logic, the tail.
    ("avx512 compare not(a < b): equal keys exchange", C16, "_CMP_NLE_US", "_CMP_NLT_US", 1),
    ("avx512 compare quiet: a quiet NaN raises nothing", C16, "_CMP_NLE_US", "_CMP_NLE_UQ", 1,
     LOOPS_GCC),
    ("avx512 path leaves a short remainder", C16,
     "        if (!masked) sk::avx2path.sort[n](t + whole * n, rest);\n", "", 1),
    ("avx512 path short remainder from the wrong table", C16,
     "sk::avx2path.sort[n](t + whole * n, rest);", "sk::avx2path.sort[n](t + whole, rest);", 1),
    ("avx512 wide second index from the new first", WIDE,
     "ib = V::select(m, ib, i);", "ib = V::select(m, ib, ia);", 1),
    ("avx512 wide transpose within groups: first column from the high lanes", WIDE,
     "x0 = V::lows(a, b);", "x0 = V::highs(a, b);", 1),
    ("avx512 wide transpose of groups: a lane of the first from the wrong group", WIDE,
     "x0 = V::template groups<0, 2, 0, 2>(a, b);", "x0 = V::template groups<0, 2, 2, 0>(a, b);", 1),
    ("avx512 wide rows of four records: wires 2, 3 of the wrong tables", WIDE,
     "transpose(x[2], x[6], x[3], x[7]);", "transpose(x[2], x[3], x[6], x[7]);", 1),
    ("avx512 wide a short chunk's mask a record too wide", WIDE,
     "return (1u << 2 * wires(c)) - 1;", "return (1u << (2 * wires(c) + 2)) - 1;", 1),
    ("avx512 wide the tail stores to tables past its end", WIDE,
     "x, live ? chunks<n>::lanes(c) : 0u);", "x, chunks<n>::lanes(c));", 1),
    ("avx512 wide the tail of rows of several tables takes a lane too many", WIDE,
     "(1u << 2 * rest) - 1;", "(1u << (2 * rest + 1)) - 1;", 1),
    ("avx512 wide the tail leaves its last table", WIDE,
     "static_cast<unsigned>(count - done)}, plain);",
     "static_cast<unsigned>(count - done - 1)}, plain);", 1),
    ("avx512 wide chunks loaded by another order than the comparators run in", WIDE,
     "using l = life<n, widelive<n>>;", "using l = life<n, 7>;", 1, UNROLLED),
    ("avx512 wide the tail from the first whole block", WIDE,
     "tail<n>(part{t + done * n,", "tail<n>(part{t,", 1),
    ("avx512 wide odd length: lone record of table 4g + 1 into table 4g", WIDE,
     "V::unduohigh(at<stride>(p, 1), c)", "V::unduohigh(at<stride>(p, 0), c)", 1),
    # Tables of two records, where they lie.
    ("avx512 pairs: the compare the other way round", WIDE,
     "V::outoforder(V::template within<a, a, a, a>(x), V::template within<b, b, b, b>(x))",
     "V::outoforder(V::template within<b, b, b, b>(x), V::template within<a, a, a, a>(x))", 1),
    ("avx512 pairs: the exchange moves the index lanes apart", WIDE,
     "V::template within<2, 3, 0, 1>(x)", "V::template within<2, 1, 0, 3>(x)", 1),
    ("avx512 pairs: the last row's mask a table too wide", WIDE,
     "const unsigned lanes = (1u << 4 * rest) - 1;",
     "const unsigned lanes = (1u << (4 * rest + 4)) - 1;", 1),
    ("avx512 pairs: the last tables left", WIDE, "if (const unsigned rest =",
     "if (const unsigned rest = 0 *", 1),
    ("avx512 within: lanes c and d exchanged", C16, "a | b << 2 | c << 4 | d << 6",
     "a | b << 2 | d << 4 | c << 6", 1),
    # Tables of three records by two-source permutes.
    ("avx512 strided: a gather from row 0 takes the key lane twice", WIDE,
     "return s == 1 ? 2 * g + l % 2 : l;", "return s == 1 ? 2 * g : l;", 1),
    ("avx512 strided: the indices split as the keys", WIDE,
     "return 16 * (l / 8) + 2 * (l % 8) + half;", "return 16 * (l / 8) + 2 * (l % 8);", 1),
    ("avx512 strided: both halves joined from the first tables", WIDE,
     "return 16 * (l % 2) + 8 * h + l / 2;", "return 16 * (l % 2) + l / 2;", 1),
    ("avx512 strided: a scatter step takes the key lane twice", WIDE,
     "if (j == s) return 16 + 2 * t + l % 2;", "if (j == s) return 16 + 2 * t;", 1),
    ("avx512 strided: the last row left unstored", WIDE,
     "                unblockrow<n>(t, n * h + r, a);",
     "                if (n * h + r + 1 < 2 * n) unblockrow<n>(t, n * h + r, a);", 1),
    ("avx512 mix: lanes from the other end", C16, "P::at(15 - l)...", "P::at(l)...", 1),
    # The lean keys, min and max, and where the blocks take them.
    ("avx512 lean keys: the lesser takes the second key first", WIDE,
     "ka = V::lesser(ka, kb);", "ka = V::lesser(kb, ka);", 1),
    ("avx512 lean keys: the greater takes the first key first", WIDE,
     "kb = V::greater(kb, k);", "kb = V::greater(k, kb);", 1),
    ("avx512 lean keys: the look for -0 finds none", WIDE,
     "return V::negzeros(low) != 0;", "return false;", 1),
    ("avx512 lean keys: the look for -0 skips the last row", WIDE,
     "for (int r = 1; r < 2 * n; ++r)", "for (int r = 1; r + 1 < 2 * n; ++r)", 1),
    ("avx512 lean keys: the look for -0 skips the first row", WIDE,
     "v low = blockrow<n>(t, 0);", "v low = blockrow<n>(t, 1);", 1),
    ("avx512 lean keys under denormals-are-zero", C16, "(_mm_getcsr() & 0x8040u)",
     "(_mm_getcsr() & 0x8000u)", 1),
    ("avx512 lean keys: the look for -0 compares as unsigned", C16, "_mm512_min_epi32(",
     "_mm512_min_epu32(", 1),
    ("avx512 wide two wires: third vector from tables 3 + 4g", WIDE,
     "c = V::quad(at<stride>(p, 2))", "c = V::quad(at<stride>(p, 3))", 1),
    # The choice of path.
    ("dispatch chooses AVX2 regardless of the CPU", DP,
     "(__builtin_cpu_supports(\"avx2\") ? avx2 : 0)", "avx2", 1),
    ("avx512 dispatch chosen regardless of the CPU", DP, "(wide ? avx512 : 0)", "avx512", 1),
    ("dispatch takes a path the CPU lacks", DP,
     "if ((paths[p].needs & ~have) == 0)", "if (true)", 1),
    # What sortkernels_sort refuses.
    ("sortkernels_sort refuses n = 32", DP,
     "if (n > SORTKERNELS_MAXN ||", "if (n >= SORTKERNELS_MAXN ||", 1),
    ("sortkernels_sort one table of 4 left as it is", DP,
     "case 4: sort4(t); return 0;", "case 4: return 0;", 1),
    ("sortkernels_sort one table of 8 by sort4", DP,
     "case 8: sort8(t); return 0;", "case 8: sort4(t); return 0;", 1),
    ("sortkernels_sort one table of 12 reported refused", DP,
     "case 12: sort12(t); return 0;", "case 12: sort12(t); return SORTKERNELS_EINVAL;", 1),
    ("sortkernels_sort one table of 12 by sort8", DP,
     "case 12: sort12(t); return 0;", "case 12: sort8(t); return 0;", 1),
    ("sortkernels_sort leaves the last table", DP,
     "sk::current().sort(n)(t, count);", "sk::current().sort(n)(t, count - 1);", 1),
    ("sortkernels_sort takes batches of more bytes than a size_t counts", DP,
     "return count > SIZE_MAX / sizeof(datarec) / (n ? n : 1);", "return false;", 1),
    ("sortkernels_sort takes any count for n = 0", DP,
     "/ (n ? n : 1); }", "/ (n ? n : SIZE_MAX); }", 1),
    ("sortkernels_sort takes any count for n = 1", DP,
     "/ (n ? n : 1); }", "/ (n > 1 ? n : n ? SIZE_MAX : 1); }", 1),
    ("sortkernels_sort refuses by keys, not records", DP,
     "count > SIZE_MAX / sizeof(datarec) / (n ? n : 1);", "count > SIZE_MAX / 4 / (n ? n : 1);", 1),
    ("dispatch ignores the cap", DP, "== 0) from = p;", "== 0) from = 0;", 1),
    # Separate key and index arrays.
    ("arrays: overlap misses a shared word", PL,
     "return x < y + bn && y < x + an;", "return x + 4 < y + bn && y + 4 < x + an;", 1),
    ("arrays: an output may partly overlap its input", AR, "out != own && own &&", "false &&", 1),
    ("arrays: an output may overlap the other input", AR,
     "    if (other && overlap(out, bytes, other, bytes)) return true;\n", "", 1),
    ("arrays: the outputs may overlap", AR,
     "return otherout && overlap(out, bytes, otherout, bytes);", "return false;", 1),
    ("arrays: unknown flags accepted", AR, "(flags & ~SORTKERNELS_ASCENDING) != 0 || ", "", 1),
    ("arrays: n = 33 accepted with no tables", AR,
     "|| n > SORTKERNELS_MAXN ||", "|| (count && n > SORTKERNELS_MAXN) ||", 1),
    ("arrays: size counted in keys, not records", AR,
     "SIZE_MAX / sizeof(datarec) / (n ? n : 1)", "SIZE_MAX / sizeof(float) / (n ? n : 1)", 1),
    ("arrays: any count for n = 0", AR,
     "SIZE_MAX / sizeof(datarec) / (n ? n : 1)", "SIZE_MAX / sizeof(datarec) / (n ? n : SIZE_MAX)",
     1),
    ("arrays: size refused only where n * count wraps", AR,
     "SIZE_MAX / sizeof(datarec) / (n ? n : 1)", "SIZE_MAX / (n ? n : 1)", 1),
    ("arrays: no output accepted", AR, "(!keys_out && !idx_out)", "false", 1),
    ("arrays: positions wrap to 1", AR, "j + 1 == n ? 0 : j + 1", "j + 1 == n ? 1 : j + 1", 1),
    ("arrays: a block splits tables", AR, "blockrecs / n / widest * widest * n", "blockrecs", 1),
    ("arrays: a block of 2048 records on the stack", AR,
     "constexpr size_t blockrecs = 512;", "constexpr size_t blockrecs = 2048;", 1),
    ("arrays: the last block as long as the others", AR,
     "total - at < block ? total - at : block", "block", 1),
    ("arrays: given indices replaced by positions", AR,
     "interleave(r, keys + at, idx + at, m);", "withpositions(r, keys + at, n, m);", 1),
    ("arrays: ascending keys not reversed", AR, "&r[N - 1 - j].v", "&r[j].v", 1),
    ("arrays: ascending indices not reversed", AR, "&r[N - 1 - j].idx", "&r[j].idx", 1),
    ("arrays: ascending ignored", AR,
     "const bool rev = (flags & SORTKERNELS_ASCENDING) != 0;", "const bool rev = false;", 1),
    ("arrays: last index of a block left out", AR,
     "for (size_t i = 0; i < m; ++i) std::memcpy(&idx[i], &r[i].idx, sizeof(uint32_t));",
     "for (size_t i = 0; i + 1 < m; ++i) std::memcpy(&idx[i], &r[i].idx, sizeof(uint32_t));", 1),
    # Split arrays in columns: loads, positions, the keys alone, the order.
    ("split: a group's first fresh wire dropped", SP,
     "if constexpr (w >= fresh) c[w] = x;", "if constexpr (w > fresh) c[w] = x;", 1),
    ("split: the last group reads no word again", SP,
     "return std::min(width * g, n - width);", "return width * g;", 1),
    ("split: positions off by one", SP,
     "C::splat(static_cast<unsigned>(r + j))", "C::splat(static_cast<unsigned>(r + j + 1))", 1),
    ("split: given indices replaced by positions", SP, "if (w.idx)\n", "if (false)\n", 1),
    ("split: ascending written descending, four wires a group", SP,
     "put4<stride>(down, c[u], c[z], c[y], c[x]);", "put4<stride>(down, c[x], c[y], c[z], c[u]);",
     1),
    ("split: ascending written descending, two wires a group", SP,
     "put2<stride>(down, c[y], c[x]);", "put2<stride>(down, c[x], c[y]);", 1),
    ("split: ascending one word too low", SP,
     "(at + n - l::width - r)", "(at + n - l::width - r - 1)", 1),
    ("split: keys-only sorts no block", SP,
     "w.idxout ? all<true>(w, count) : all<false>(w, count)", "w.idxout ? all<true>(w, count) : 0",
     1),
    ("split: keys not written beside the indices", SP, "put<l::from(g)>(w.keysout, w.rise, at, k);",
     "if (!w.idxout) put<l::from(g)>(w.keysout, w.rise, at, k);", 1),
    ("split: the last block left out", SP, "count - done >= lanes; done += lanes",
     "count - done > lanes; done += lanes", 1),
    ("split: a table's words a word apart too many", SP,
     "stride = n * sizeof(float);", "stride = (n + 1) * sizeof(float);", 1),
    # The schedule, unrolled.
    ("split: stored after the last comparator of its first output alone", SP,
     "at = std::max(at, l::last(networks::outwire<n>(r)));",
     "at = std::max(at, l::last(networks::outwire<n>(from(g))));", 1, PORTABLE_UNROLLED),
    ("arrays: the tables the columns leave taken from the first", AR,
     "const size_t at = from * n;", "const size_t at = 0;", 1),
    ("arrays: n = 1 leaves the outputs", AR, "for (size_t at = 0; at < total; at += block) {",
     "for (size_t at = 0; n > 1 && at < total; at += block) {", 1),
    # The stable order: the ranks.
    ("stable: NaN ranked by its bits, not last", SK,
     "return static_cast<bits>((u ^ flip) & ~isnan(x));", "return static_cast<bits>(u ^ flip);", 1),
    ("stable: NaN first when ascending", SK,
     "return static_cast<bits>((u ^ flip) & ~isnan(x));",
     "return static_cast<bits>(((u ^ flip) & ~isnan(x)) | (flip & isnan(x)));", 1),
    ("stable: -0 below +0", SK, "const bits z = static_cast<bits>(x & ~iszero(x));",
     "const bits z = x;", 1),
    ("stable: negative floats in reverse", SK, "z ^ (all(z >> (width - 1)) | sign)", "z | sign", 1),
    # The keys given back from their ranks.
    ("stable: a NaN's payload lost", SK, "kept & (isnan(x) | iszero(x))", "kept & iszero(x)", 1),
    ("stable: a zero's sign lost", SK, "kept & (isnan(x) | iszero(x))", "kept & isnan(x)", 1),
    ("stable: NaN keys given back as numbers", SK,
     "const bits base = static_cast<bits>((number & ~nan) | (inf & nan));",
     "const bits base = number;", 1),
    ("stable: negative keys given back flipped", SK,
     "u ^ (all((u >> (width - 1)) == 0) | sign)", "u ^ sign", 1),
    ("stable: signed keys ranked as unsigned", SK,
     "return static_cast<bits>(x ^ sign ^ flip);", "return static_cast<bits>(x ^ flip);", 1),
    # The engine: ties, stretches and blocks, outputs.  Left out as
    # equivalent: the missing rows of a stretch's last block not cleared, as
    # no lane meets another.
    ("stable: ties of 16- and 32-bit keys reversed when ascending", SE,
     [("word(S::top - i) << S::at", "word(flip ? i : S::top - i) << S::at", 1),
      ("q = static_cast<std::uint32_t>(S::top - (low >> S::at));",
       "q = static_cast<std::uint32_t>(flip ? low >> S::at : S::top - (low >> S::at));", 1)]),
    ("stable: ties of 64-bit keys reversed", SE,
     "both(same(k, j), less(p, q))", "both(same(k, j), less(q, p))", 1),
    ("stable: 64-bit keys without their positions", SE,
     "p[i] = V::add(top, V::splat(static_cast<word>(0 - i)));", "p[i] = top;", 1),
    ("stable: 64-bit keys' positions as their places in the stretch", SE,
     "(pout, to + k, at[k] - (k - wire[k]));", "(pout, to + k, at[k]);", 1),
    ("stable: the last block of a stretch left unsorted", SE,
     "for (std::size_t g = 0; g < blocks; ++g, rows += V::count * n) {",
     "for (std::size_t g = 0; g + 1 < blocks; ++g, rows += V::count * n) {", 1),
    ("stable: the last stretch taken whole", SE,
     "const std::size_t m = count - done < stretch ? count - done : stretch, e = m * n;",
     "const std::size_t m = stretch, e = m * n;", 1),
    ("stable: the last row of the last stretch left out", SE,
     "const std::size_t m = count - done < stretch ? count - done : stretch, e = m * n;",
     "const std::size_t m = count - done < stretch ? count - done - 1 : stretch, e = m * n;", 1),
    ("stable: keys fetched from the input, which in place is the output", SE,
     "if (kout && kout != in) {", "if (kout) {", 1),
    ("stable: 64-bit positions written as 32-bit", SE, "pos64 ? 8 : 4", "4", 2),
    # Rows whose length divides the lanes, several a vector: only the x86
    # paths have them (on AVX2 n = 2 of 32-bit keys, 2 and 4 of 16-bit
    # ones), so these build the loops of every path.
    ("stable: rows grouped in a vector left untransposed", SE,
     "transpose<m / 2, m>(x);", "transpose<m / 4, m>(x);", 1, LOOPS),
    ("stable: rows grouped in a vector stored still in columns", SE,
     "        V::template transposeby<n>(x);\n        for (int m = 0; m < n; ++m) V::store(",
     "        for (int m = 0; m < n; ++m) V::store(", 1, LOOPS),
    # Left out as equivalent: a row that reaches past its block stored
    # whole, which writes the next block's first words as they are.
    ("stable: a row that reaches past its block stores a word short", SE,
     "std::memcpy(rows + at, &x, room * sizeof(typename V::word));",
     "std::memcpy(rows + at, &x, (room - 1) * sizeof(typename V::word));", 1),
    ("stable: rows grouped in a vector, 64-bit keys' positions by lane", SE,
     "return grouped<V, n> ? j % n * (V::count / n) + j / n : j;", "return j;", 1, LOOPS),
    ("stable: least<4> without its last comparator", W,
     "{1, 0}, {3, 2},\n        {2, 1},\n", "{1, 0}, {3, 2},\n", 1),
    ("stable: least<8> without a comparator of layer 5", W,
     "{4, 2}, {5, 3},\n        {4, 1}, {6, 3},\n", "{4, 2}, {5, 3},\n        {6, 3},\n", 1),
    ("stable: least<12> without a comparator of layer 8", W,
     "{3, 2}, {5, 4}, {7, 6}, {9, 8},\n        {6, 4}, {7, 5},\n",
     "{3, 2}, {5, 4}, {7, 6}, {9, 8},\n        {6, 4},\n", 1),
    # The entry point's refusals and its rows of one key.
    ("stable: type 0 accepted", SS, "type < stable::firsttype ||", "type < 0 ||", 1),
    ("stable: type 9 accepted", SS, "type > stable::lasttype ||", "type > stable::lasttype + 1 ||",
     1),
    ("stable: unknown flags accepted", SS, " || (flags & ~flagsknown) != 0)", ")", 1),
    ("stable: rows of 33 .. 64 keys sent to the networks", SS,
     "    if (n > SORTKERNELS_MAXN)\n        return stable::longrows(",
     "    if (n > 64)\n        return stable::longrows(", 1),
    ("stable: 32-bit positions of rows past 2^32 accepted", SS,
     "if (pos_out && psize == 4 && (n - 1) >> 16 >> 16 != 0) return SORTKERNELS_EINVAL;", "", 1),
    ("stable: size counted by the keys alone", SS, "(ksize > psize ? ksize : psize)", "ksize", 1),
    ("stable: size counted by the positions alone", SS, "(ksize > psize ? ksize : psize)",
     "psize", 1),
    ("stable: any count for n = 0", SS, "/ (n ? n : 1)) return", "/ (n ? n : SIZE_MAX)) return",
     1),
    ("stable: keys NULL accepted", SS, "if (!keys || (!keys_out && !pos_out))",
     "if (!keys_out && !pos_out)", 1),
    ("stable: no output accepted", SS, "if (!keys || (!keys_out && !pos_out))", "if (!keys)", 1),
    ("stable: keys_out may overlap keys", SS,
     "keys_out && keys_out != keys && overlap(keys_out, kbytes, keys, kbytes)", "false", 1),
    ("stable: pos_out may overlap keys", SS, "(overlap(pos_out, pbytes, keys, kbytes) ||",
     "(false ||", 1),
    ("stable: pos_out may overlap keys_out", SS,
     "(keys_out && overlap(pos_out, pbytes, keys_out, kbytes))", "false", 1),
    ("stable: n = 1 leaves the positions", SS, "if (pos_out) std::memset(pos_out, 0, pbytes);",
     "", 1),
    ("stable: n = 1 leaves keys_out", SS,
     "if (keys_out && keys_out != keys) std::memcpy(keys_out, keys, kbytes);", "", 1),
    # Long rows: the words, their sort, the outputs.
    ("long: ties reversed, the words made last first", LO,
     "        w[k] = wordof<W>(static_cast<bits>(~key<T>::rank(b, flip)), k);",
     "        w[row.n - 1 - k] = wordof<W>(static_cast<bits>(~key<T>::rank(b, flip)), k);", 1),
    ("long: words without their positions", LO,
     "return static_cast<W>(W(r) << (8 * (sizeof(W) - sizeof(B))) | k);",
     "return static_cast<W>(W(r) << (8 * (sizeof(W) - sizeof(B))));", 1),
    ("long: 16-bit keys packed in 32 bits past 2^16 keys", LO, "if (fits(n, 16))",
     "if (fits(n, 17))", 1),
    ("long: keys in place fetched from the output", LO,
     "if (row.keys_out == row.keys)", "if (false)", 1),
    ("long: values in place fetched from the output", LO,
     "if (row.values_out == row.values)", "if (false)", 1),
    ("long: ascending ignored", LO,
     "row.flags & SORTKERNELS_ASCENDING ? bits(~bits(0)) : bits(0)", "bits(0)", 1),
    ("long: 64-bit positions written as 32-bit", LO, "if (row.pos64) {", "if (false) {", 1),
    ("long: every row sorted from the first", LO, "const std::size_t at = r * n;",
     "const std::size_t at = 0 * r;", 1),
    ("long: radix passes taken backwards, not stable", LO,
     "for (std::size_t k = 0; k < n; ++k) b[at[digit<W, B>(a[k], d)]++] = a[k];",
     "for (std::size_t k = n; k-- > 0;) b[at[digit<W, B>(a[k], d)]++] = a[k];", 1),
    ("long: radix by the top byte alone", LO, "for (unsigned d = 0; d < sizeof(B); ++d) {",
     "for (unsigned d = sizeof(B) - 1; d < sizeof(B); ++d) {", 1),
    ("long: radix passes over every byte", LO, "if (at[digit<W, B>(a[0], d)] == n) continue;",
     "if (at[digit<W, B>(a[0], d)] != 0) continue;", 1),
    ("long: radix passes that count the next byte taken backwards", LO,
     "for (std::size_t k = 0; k < n; ++k) {\n                ++next[",
     "for (std::size_t k = n; k-- > 0;) {\n                ++next[", 1),
    ("long: the next byte counted as the byte moved by", LO,
     "++next[digit<W, B>(a[k], d + 1)];", "++next[digit<W, B>(a[k], d)];", 1),
    ("long: blocks' words without their block's start", LO,
     "w[k] = word(b.keys, b.pos, k, k / block * block);", "w[k] = word(b.keys, b.pos, k, 0);", 1),
    ("long: the last block's words without its start", LO,
     "w[k] = word(b.lastkeys, b.lastpos, k - whole, whole);",
     "w[k] = word(b.lastkeys, b.lastpos, k - whole, 0);", 1),
    ("long: the back of a merge takes the earlier", LO, "*--ol = u ? x0[xr - 1] : y0[yr - 1];",
     "*--ol = u ? y0[yr - 1] : x0[xr - 1];", 1),
    ("long: the rest of a merge's second run left out", LO,
     "std::copy(y, yend, std::copy(x, xend, o));", "std::copy(x, xend, o);", 1),
    ("long: a merge from both ends as long as the longer run", LO,
     "m = std::min(nx, ny)", "m = std::max(nx, ny)", 1),
    ("long: scratch counted past a size_t", LO, "(n && n > SIZE_MAX / (wsize + copy))", "false",
     1),
    # Segments: the checks, the groups, the outputs.
    ("segments: type 9 accepted", SG, "type > lasttype ||", "type > lasttype + 1 ||", 1),
    ("segments: unknown flags accepted", SG, " || (flags & ~flagsknown) != 0)", ")", 1),
    ("segments: scratch of the widest values counted past a size_t", SG,
     "if ((shorts || merges) && vsize > (SIZE_MAX - fixed) / maxn) return SORTKERNELS_ENOMEM;",
     "", 1),
    ("segments: falling offsets accepted", SG, "if (o < last || o > len)", "if (o > len)", 1),
    ("segments: offsets past len accepted", SG, "if (o < last || o > len)", "if (o < last)", 1),
    ("segments: 32-bit positions of segments past 2^32 accepted", SG,
     "if (pos_out && !pos64 && has.longest >> 16 >> 16 != 0) return SORTKERNELS_EINVAL;", "", 1),
    ("segments: outputs may overlap the offsets", SG, "{offs, (nseg + 1) * osize, nullptr}",
     "{nullptr, 0, nullptr}", 1),
    ("segments: any output may be its own input", SG,
     "!(out.own && out.at == other.at && other.at == out.own)", "!(out.at == other.at)", 1),
    ("segments: 64-bit offsets read as 32-bit", SG,
     "osize = flags & SORTKERNELS_OFFSETS64 ? 8 : 4", "osize = 4", 1),
    ("segments: the last of each window left out", SG,
     "c.window(w0, nseg - w0 < window ? nseg : w0 + window);",
     "c.window(w0, nseg - w0 < window ? nseg : w0 + window - 1);", 1),
    ("segments: the longest networks' length left out", SG,
     "for (std::size_t n = 2; n <= maxn; ++n)", "for (std::size_t n = 2; n < maxn; ++n)", 1),
    ("segments: a group's first gather alone", SG, "            g += rows;",
     "            g = end;", 1),
    ("segments: values picked from the input, which in place is the output", SG,
     "const unsigned char *const v = vbuf + r * vb;",
     "const unsigned char *const v = vin + at * vs;", 1),
    ("segments: a short run copied without its last bytes", SG,
     "        std::memcpy(dst + bytes - m, src + bytes - m, m);\n", "", 1),
    ("segments: a run of more than 32 bytes copied without its last 32", SG,
     "        std::memcpy(dst + bytes - 32, src + bytes - 32, 32);\n", "", 1),
    ("segments: the sorted keys taken from the input's order", SG,
     "c.run(kbuf, kout ? kbuf : nullptr,", "c.run(kbuf, nullptr,", 1),
    ("segments: 64-bit positions written as 32-bit", SG, "    if (pos64) {", "    if (false) {",
     1),
    ("segments: one key's position not written", SG,
     "if (pout) putpos(pout + o * psize, 0, 0, pos64);", "", 1),
    ("segments: segments of 33 keys left out", SG, "if (n <= maxn || n > mergemost) continue;",
     "if (n <= maxn + 1 || n > mergemost) continue;", 1),
    ("segments: the longest to merge left out", SG, "if (n <= maxn || n > mergemost) continue;",
     "if (n <= maxn || n >= mergemost) continue;", 1),
    ("segments: the shortest sorted by bytes left out", SG, "} else if (n > mergemost) {",
     "} else if (n > mergemost + 1) {", 1),
    ("segments: a last block of one key left at another's position", SG,
     "std::memset(bp + at[0] * 4, 0, (at[1] - at[0]) * 4);", "", 1),
    ("segments: batches to merge past their keys", SG, "if (batched + n > mergekeys)",
     "if (batched + n > mergekeys + 2 * maxn)", 1),
    ("segments: each to merge from the batch's first whole blocks", SG,
     "const stable::sortedblocks blocks = {bk + whole * ksize, bp + whole * 4,",
     "const stable::sortedblocks blocks = {bk, bp,", 1),
    ("segments: last blocks of the same length placed over each other", SG, "at[r] += r;", "", 1),
    ("segments: last blocks sorted one length short", SG,
     "for (std::size_t r = 2; r < maxn; ++r)\n            if (at[r] > at[r - 1])",
     "for (std::size_t r = 3; r < maxn; ++r)\n            if (at[r] > at[r - 1])", 1),
    ("dispatch chooses again at every call", DP, "    if (!p) {", "    if (true) {", 1),
    ("dispatch chooses when the library is loaded, before main", DP,
     "const char *sortkernels_target(void) {",
     "static const sk::path &early = sk::current();\nconst char *sortkernels_target(void) {", 1),
    ("sortkernels_sort takes the last path", DP, "    sk::current().sort(n)(t, count);",
     "    sk::paths[sk::npaths - 1].sort(n)(t, count);", 1),
    ("dispatch names paths in any case", DP,
     "std::strcmp(cap, paths[p].name) == 0", "strcasecmp(cap, paths[p].name) == 0", 1),
    ("dispatch takes a name with more after it", DP, "std::strcmp(cap, paths[p].name) == 0",
     "std::strncmp(cap, paths[p].name, std::strlen(paths[p].name)) == 0", 1),
    # The header in C++98.
    ("header static_assert from C++98", HDR, "__cplusplus >= 201103L ||", "__cplusplus >= 1 ||", 1),
    # The self-test program.
    ("selftest loses its report unnoticed", ST,
     "std::fflush(stdout) != 0 || std::ferror(stdout)", "false", 1),
    ("selftest exits with 1 on a lost report", ST, "        return 2;", "        return 1;", 1),
    ("selftest numbers a stage's failures, not its tables", HN,
     [("void randstage(kernel k, unsigned n) {\n",
       "void randstage(kernel k, unsigned n) {\n    const unsigned first = failcount;\n", 1),
      ("datatbl[%u]:\\n\", i);", "datatbl[%u]:\\n\", failcount - first);", 1)]),
    # The Python package and its extension.
    ("python: dtypes compared by identity", PYC, "a.dtype().equal(py::dtype::of<T>())",
     "a.dtype().is(py::dtype::of<T>())", 1,
     first("test_dask.py::test_process_scheduler")),
    ("python: the NaN look holds the GIL", PYC, NANLOOK, NANLOOK[len(NOGIL):] + NOGIL, 1,
     first("test_sort.py::test_gil_released_while_looking_for_nans")),
    ("python: the records' NaN look holds the GIL", PYC, RECLOOK, RECLOOK[len(NOGIL):] + NOGIL,
     1,
     first("test_sort.py::test_gil_released_while_looking_for_nans")),
    ("python: the NaN look walks from row 0", PYC, "    walker w(j.keys, r0);\n",
     "    walker w(j.keys, 0);\n", 1,
     first("test_sort.py::test_nan_in_a_later_threads_rows_refused_before_writing")),
    ("python: a later range's stop unseen", PYC, "if (res[k] < lo(k + 1)) return res[k];",
     "if (res[0] < lo(1)) return res[0];", 1,
     first("test_sort.py::test_nan_refused_in_records_and_across_threads")),
    ("python: ranges overlap by a row", PYC, "res[k] = f(lo(k), lo(k + 1));",
     "res[k] = f(k ? lo(k) - 1 : 0, lo(k + 1));", 1,
     first("test_sort.py::test_threads_give_the_same_bytes")),
    ("python: thread count unbounded", PY, "return min(t, 1 << 16) if t else _cpus()",
     "return t if t else _cpus()", 1,
     first("test_sort.py::test_huge_thread_counts_give_the_bytes_of_one")),
    ("python: the path chosen at import", PY, "__version__: str = _core.__version__",
     "__version__: str = _core.__version__ + _core.target()[:0]", 1,
     first("test_sort.py::test_cap_set_in_the_process_before_its_first_sort")),
    ("python: dask records drop idx", PY, "return da.map_blocks(_sortchunk, *args, dtype=rec,",
     "return da.map_blocks(_sortchunk, keys, dtype=rec,", 1,
     first("test_dask.py::test_both_forms_on_the_cluster")),
    ("python: dask takes idx of other unknown chunks", PY, "    if alike:\n", "    if True:\n", 1,
     first("test_dask.py::test_unknown_chunk_sizes_unmatched")),
    ("python: dask chunk shapes not compared", PY, "if i is not None and i.shape != k.shape:",
     "if False:", 1,
     first("test_dask.py::test_unknown_chunk_sizes_that_differ_in_fact")),
    # The stable order's extension and package.
    ("python: stable positions of 8 bytes written as 4", PYC,
     "j.flags | (posdirect && j.possize == 8 ? SORTKERNELS_POS64 : 0u)", "j.flags", 1,
     first("test_stable.py::test_positions_into_any_integer_dtype")),
    ("python: stable order's direction inverted", PYC,
     "j.flags = descending ? 0u : SORTKERNELS_ASCENDING;",
     "j.flags = descending ? SORTKERNELS_ASCENDING : 0u;", 2,
     first("test_stable.py::test_every_dtype_length_and_entry_point_is_numpys_stable_sort")),
    ("python: stable keys of a strided run read where they lie", PYC, "            kin = kbuf;\n",
     "", 1,
     first("test_stable.py::test_layouts")),
    ("python: stable idx moved in place without its copy", PYC,
     "const bool inplace = j.idx.base == j.idxout.base && j.idx.step == j.idxout.step;",
     "const bool inplace = false;", 1,
     first("test_stable.py::test_every_dtype_length_and_entry_point_is_numpys_stable_sort")),
    ("python: stable contiguous idx of every block read from the first", PYC,
     "const char *in = j.idx.base + r * bytes;", "const char *in = j.idx.base;", 1,
     first("test_stable.py::test_every_dtype_length_and_entry_point_is_numpys_stable_sort")),
    ("python: stable positions of 2 bytes written as 1", PYC, "case 2: putpositions<uint16_t>",
     "case 2: putpositions<uint8_t>", 1,
     first("test_stable.py::test_positions_into_any_integer_dtype")),
    ("python: stable blocks end a row short", PYC,
     "const size_t m = std::min(block, r1 - r), at = r * n;\n        const char *kin",
     "const size_t m = std::min(block - 1, r1 - r), at = r * n;\n        const char *kin", 1,
     first("test_stable.py::test_every_dtype_length_and_entry_point_is_numpys_stable_sort")),
    ("python: stable idx of 16 bytes moved by 8", PYC,
     "case 16: return f(std::integral_constant<size_t, 16>());",
     "case 16: return f(std::integral_constant<size_t, 8>());", 1,
     first("test_stable.py::test_idx_of_any_dtype_travels_with_its_key")),
    ("python: stable argsort in uint32", PY,
     "return np.empty(k.shape, np.intp if isinstance(dtype, tuple) else dtype)",
     "return np.empty(k.shape, np.uint32 if isinstance(dtype, tuple) else dtype)", 1,
     first("test_stable.py::test_every_dtype_length_and_entry_point_is_numpys_stable_sort")),
    # Long runs and segments.
    ("python: long runs' positions unchecked for their dtype", PY,
     "if po is not None and np.iinfo(po.dtype).max < n - 1:", "if False:", 1,
     first("test_segments.py::test_long_rows_on_any_axis_layout_and_position_dtype")),
    ("python: long runs into strided outputs not copied back", PY,
     "            c[...] = f.reshape(c.shape)\n", "            pass\n", 1,
     first("test_segments.py::test_long_rows_on_any_axis_layout_and_position_dtype")),
    ("python: falling offsets left to the library", PY, "if d.size and d.min() < 0:",
     "if False:", 1,
     first("test_segments.py::test_segment_refusals")),
    ("python: dask segments' chunks left where they cut segments", PY,
     "cuts = np.unique(o[np.searchsorted(o, ends)]) if ends.size else ends", "cuts = ends", 1,
     first("test_dask.py::test_segments_on_the_cluster")),
    ("python: sort_csr_indices leaves the data", PY,
     "_segmentrun(k, o, k, None, v, v, False, nthreads)",
     "_segmentrun(k, o, k, None, None, None, False, nthreads)", 1,
     first("test_segments.py::test_sort_csr_indices_is_scipys_sort_indices")),
    ("python: sort_csr_indices descending", PY,
     "_segmentrun(k, o, k, None, v, v, False, nthreads)",
     "_segmentrun(k, o, k, None, v, v, True, nthreads)", 1,
     first("test_segments.py::test_sort_csr_indices_is_scipys_sort_indices")),
    ("python: sort_csr_indices leaves has_sorted_indices", PY,
     "    m.has_sorted_indices = True\n", "", 1,
     first("test_segments.py::test_sort_csr_indices_is_scipys_sort_indices")),
    ("python: segments' threads all from the first offset", PYC,
     "offs + s0 * osize, s1 - s0, flags);", "offs, s1 - s0, flags);", 1,
     first("test_segments.py::test_segments_in_threads_give_the_same_bytes")),
    ("python: stable idx out of another dtype taken", PY, "lambda d: d == i.dtype,",
     "lambda d: d.itemsize == i.dtype.itemsize,", 1,
     first("test_stable.py::test_out_and_idx_refusals")),
]


def apply(text, old, new, nth):
    at = -1
    for _ in range(nth):
        at = text.find(old, at + 1)
        if at < 0:
            return None
    return text[:at] + new + text[at + len(old):]


# The CPU seconds of the commands that this thread has run, each with its
# children, by the kernel's count (wait4): several mutants run at once, and
# each one's cost is printed beside it.
spent = threading.local()


def run(cmd, timeout=None, **kw):
    """The command's exit status and output, stderr in it; TimeoutExpired
    once it has run timeout seconds, when it is killed."""
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    fired = threading.Event()

    def kill():
        fired.set()
        p.kill()

    late = threading.Timer(timeout, kill) if timeout else None
    if late:
        late.start()
    try:
        out = p.stdout.read()
    finally:
        p.stdout.close()
        _, status, use = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        spent.cpu = getattr(spent, "cpu", 0.0) + use.ru_utime + use.ru_stime
        if late:
            late.cancel()
    if fired.is_set():
        raise subprocess.TimeoutExpired(cmd, timeout)
    return subprocess.CompletedProcess(cmd, p.returncode, out)


def failed_tests(out):
    lines = out.split("The following tests FAILED:")[-1].splitlines()
    return [t.split(" - ", 1)[1].split("  #")[0].split(" (")[0] for t in lines if " - " in t]


def parts(m):
    """A mutant's name, file, edits, build and the test it runs first."""
    hint = m[-1] if isinstance(m[-1], first) else None
    if hint:
        m = m[:-1]
    b = m[-1] if isinstance(m[-1], build) else HOME.get(m[1], LOOPS)
    if b is m[-1]:
        m = m[:-1]
    return m[0], m[1], (m[2] if len(m) == 3 else [m[2:]]), b, hint


# Through ccache where the caller names no compiler launcher of its own.
LAUNCH = [] if os.environ.get("CMAKE_CXX_COMPILER_LAUNCHER") or not shutil.which("ccache") \
    else ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
# With Ninja where it is installed, whose look at an unchanged target costs
# milliseconds where make's costs a second; under ctest each suite as four
# processes rather than one a test.
GENERATOR = ["-G", "Ninja"] if shutil.which("ninja") else []
SHARDS = ["-DSORTKERNELS_TEST_SHARDS=4"]
# The suites a mutant runs first, each built alone and run in one process,
# the quick ones first, so that most mutants are caught before the slow
# suites are built or run.
SUITES = ("kernels_test", "batch_test", "digest_test", "arrays_test", "stable_test",
          "harness_test", "stack_test", "fpenv_test", "sort_test", "paths_test", "wide_test")
# The tests that only ctest runs (the programs run whole, the path chosen
# under an environment, the header in each C and C++ standard), run first
# for the files they look at: a fault there gets past every suite above.
FIRST = {DP: "^(once|paths_|choose)", ST: "^(selftest|golden)", HN: "^(selftest|golden|stages)",
         HDR: "^header_"}
# The suite that catches most of a file's mutants, run before the others:
# each suite ahead of it costs a link and a run for every mutant that
# gets past it.
LEAD = {AR: "arrays_test", PL: "arrays_test", SP: "arrays_test", Q: "arrays_test",
        C8: "arrays_test", COL: "digest_test", SK: "stable_test", SE: "stable_test",
        SS: "stable_test", LO: "stable_test", SG: "stable_test", WIDE: "wide_test"}


class slot:
    """A scratch copy of the sources with a build directory for each build
    (DIR/K/build-NAME).  Paths are given to ccache relative to the copy, so
    that every copy, and each build with the same flags, shares objects."""

    def __init__(self, root, work, k, cmake_args):
        self.src = os.path.join(work, str(k))
        self.cmake_args = cmake_args
        self.env = dict(os.environ, CCACHE_BASEDIR=self.src)
        self.env.setdefault("CCACHE_DIR", os.path.join(work, "ccache"))
        self.made = set()
        shutil.rmtree(self.src, ignore_errors=True)
        files = run(["git", "-C", root, "ls-files", "-z"]).stdout.split("\0")
        for f in filter(None, files):
            os.makedirs(os.path.join(self.src, os.path.dirname(f)), exist_ok=True)
            shutil.copy2(os.path.join(root, f), os.path.join(self.src, f))

    def use(self, b, jobs):
        """Builds b in this copy, configured on first use; False if that fails."""
        self.build = os.path.join(self.src, "build-" + b[0])
        self.suites = b.suites
        self.testenv = dict(self.env)
        if b.expect:
            self.testenv["SORTKERNELS_EXPECT_TARGET"] = b.expect
        if b[0] not in self.made:
            r = run(["cmake", "-S", self.src, "-B", self.build, "-DSORTKERNELS_INSTALL=OFF",
                     "-DSORTKERNELS_BENCH=OFF"] + GENERATOR + LAUNCH + SHARDS + list(b[1:])
                    + self.cmake_args,
                    env=self.env)
            if r.returncode:
                sys.exit("configure failed:\n" + r.stdout)
            self.made.add(b[0])
        targets = sum((["--target", t] for t in b.suites), []) if b.suites else []
        return run(["cmake", "--build", self.build, "-j", str(jobs)] + targets,
                   env=self.env).returncode == 0

    def ctest(self, args):
        """The names of the tests that fail under ctest with args; one
        failing test is enough: the rest are not run."""
        t = run(["ctest", "--test-dir", self.build, "-j", "4", "--no-tests=error",
                 "--stop-on-failure"] + args, env=self.testenv)
        return failed_tests(t.stdout) if t.returncode else []

    def test(self, proof=True, early=None, lead=None):
        """None if the build fails, else the names of the failing tests; the
        proof of the networks (ctest label proof) only if proof; early, the
        ctest tests to run before the suites; lead, the suite to run first."""
        build = ["cmake", "--build", self.build, "-j", "2"]
        if early and not self.suites:
            if run(build, env=self.env).returncode:
                return None
            failed = self.ctest(["-R", early])
            if failed:
                return failed

        def suite(name):
            # A suite that hangs is given up after 10 minutes: caught.
            try:
                k = run([os.path.join(self.build, "bin", name),
                         "--gtest_fail_fast", "--gtest_brief=1"], env=self.testenv, timeout=600)
            except subprocess.TimeoutExpired:
                return ["%s, timed out" % name]
            if not k.returncode:
                return []
            failed = [t for t in k.stdout.splitlines() if t.startswith("[  FAILED  ]")]
            if not failed:  # a crash
                return ["%s, exit status %d" % (name, k.returncode)]
            return [failed[0][12:].split(",")[0].split(" (")[0].strip()]

        # Each suite in one process, which costs far less than one process
        # a test under ctest.
        for name in sorted(self.suites or SUITES, key=lambda name: name != lead):
            if run(build + ["--target", name], env=self.env).returncode:
                return None
            failed = suite(name)
            if failed:
                return failed
        if self.suites:
            return []
        if run(build, env=self.env).returncode:
            return None
        # Then everything under ctest.
        return self.ctest([] if proof else ["-LE", "proof"])

    def pytest(self, hint=None):
        """None if the extension does not build, else the first failing test
        of the Python package's suite; the test hint first, where given."""
        # This copy's ccache base, as its C builds have, so that the copies
        # share the library's objects.
        # The library's networks as loops, which the digest tests hold to
        # the unrolled bytes, compile in a tenth of the time.
        # The extension at -O1, which compiles in half the time of -O3; what
        # it does is the same.
        env = dict(self.env, CMAKE_BUILD_PARALLEL_LEVEL="2", OPENBLAS_NUM_THREADS="1",
                   PYTHONPATH=os.path.join(self.src, "python"),
                   SORTKERNELS_CMAKE_ARGS="-DSORTKERNELS_UNROLL=2", CFLAGS="-O1")
        env.pop("SORTKERNELS_TARGET", None)
        if PYCC:
            env["CC"] = PYCC
        # egg_info: the package's metadata beside it, which a test reads.
        build = [PYTHON, "setup.py", "egg_info", "build_ext", "--inplace"]
        if run(build, cwd=self.src, env=env).returncode:
            return None

        # A test that hangs has its threads' stacks printed after 5 minutes,
        # and the run is given up after 10.
        def pytest(tests):
            return run([PYTHON, "-m", "pytest", "-x", "-q", "-p", "no:cacheprovider",
                        "-o", "faulthandler_timeout=300", os.path.join("python", "tests", tests)],
                       cwd=self.src, env=env, timeout=600)

        try:
            t = pytest(hint) if hint else None
            # The named test must exist and run: only a failure of it counts.
            if t is not None and t.returncode not in (0, 1):
                return "the named test %s did not run (pytest exit status %d)" \
                    % (hint, t.returncode)
            if t is None or t.returncode == 0:
                t = pytest("")
        except subprocess.TimeoutExpired:
            return ["pytest, timed out"]
        if t.returncode == 0:
            return []
        failed = [line.split()[1] for line in t.stdout.splitlines()
                  if line.startswith("FAILED ")]
        return failed[:1] or ["pytest, exit status %d" % t.returncode]

    def mutant(self, m):
        what, f, edits, b, hint = parts(m)
        path = os.path.join(self.src, f)
        with open(path) as fh:
            orig = fh.read()
        text = orig
        for old, new, nth in edits:
            text = apply(text, old, new, nth) if old != new else None
            if text is None:
                return "no such text: %r (occurrence %d) in %s" % (old, nth, f)
        try:
            with open(path, "w") as fh:
                fh.write(text)
            return self.pytest(hint) if f.startswith("python/") else \
                self.test(proof=f == W, early=FIRST.get(f), lead=LEAD.get(f))
        finally:
            with open(path, "w") as fh:
                fh.write(orig)


def main():
    p = argparse.ArgumentParser(description="single-point faults in the kernels")
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    # Half the cores, each copy's build running two jobs, but two copies
    # even on two cores: one copy's tests run alone, and would leave a
    # core idle.  No more than three: each copy builds every build once
    # more, and on many cores the mutants finish in minutes either way.
    p.add_argument("-j", "--jobs", type=int,
                   default=min(3, max(min(2, cores or 1), (cores or 2) // 2)))
    p.add_argument("-k", "--only", default="", help="only mutants whose name contains this")
    p.add_argument("--dir", default=None, help="scratch directory (default build-mutants)")
    p.add_argument("cmake_args", nargs="*", help="extra cmake arguments")
    a = p.parse_args()
    root = ROOT
    work = os.path.abspath(a.dir or os.path.join(root, "build-mutants"))
    mutants = [m for m in MUTANTS if a.only in m[0]]
    if not mutants:
        sys.exit("no mutant's name holds %r" % a.only)
    # The mutants of one build after another, in the order of the list.
    builds = []
    for m in mutants:
        if parts(m)[3] not in builds:
            builds.append(parts(m)[3])
    jobs = max(1, min(a.jobs, len(mutants)))
    t0 = time.time()
    with ThreadPoolExecutor(jobs) as pool:
        slots = list(pool.map(lambda k: slot(root, work, k, a.cmake_args), range(jobs)))

    bad = caught = 0
    total = 0.0
    for b in builds:
        todo = [m for m in mutants if parts(m)[3] == b]
        mine = slots[:min(jobs, len(todo))]
        # The first copy built with every core and tested; the others, built
        # from its objects, need only the same build.
        if not mine[0].use(b, 2 * jobs):
            sys.exit("the unchanged sources do not build (%s)" % b[0])
        # The C tests, the Python tests, or both, as these mutants need.
        c = any(not m[1].startswith("python/") for m in todo)
        py = any(m[1].startswith("python/") for m in todo)
        # The proof of the networks only where a mutant of them needs it.
        base = mine[0].test(proof=any(m[1] == W for m in todo)) if c else []
        if py and base == []:
            base = mine[0].pytest()
        if base != []:
            sys.exit("the unchanged sources do not pass their tests (%s): %s" % (b[0], base))
        with ThreadPoolExecutor(jobs) as pool:
            if not all(pool.map(lambda s: s.use(b, 2), mine[1:])):
                sys.exit("the unchanged sources do not build (%s)" % b[0])
        print("unchanged sources pass (%s); %d mutants, %d at a time (%.0f s)"
              % (b[0], len(todo), len(mine), time.time() - t0), flush=True)

        free = list(mine)
        results = {}

        def one(i):
            s = free.pop()
            try:
                spent.cpu = 0.0
                results[i] = s.mutant(todo[i]), spent.cpu
            finally:
                free.append(s)
            return i

        with ThreadPoolExecutor(len(mine)) as pool:
            for i in pool.map(one, range(len(todo))):
                r, cpu = results[i]
                total += cpu
                what, f = todo[i][0], os.path.basename(todo[i][1])
                if isinstance(r, str) or r is None:
                    bad += 1
                    print("ERROR      %-10s %s: %s (%.0f CPU-s)"
                          % (f, what, r or "does not build", cpu))
                elif r:
                    caught += 1
                    print("caught     %-10s %-44s by %s (%.0f CPU-s)"
                          % (f, what, ", ".join(r), cpu))
                else:
                    bad += 1
                    print("NOT CAUGHT %-10s %s (%.0f CPU-s)" % (f, what, cpu))
                sys.stdout.flush()
    print("%d of %d mutants caught (%.0f s; the mutants' own commands %.0f CPU-s)"
          % (caught, len(mutants), time.time() - t0, total))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
