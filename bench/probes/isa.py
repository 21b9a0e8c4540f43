#!/usr/bin/env python3
"""Instructions per kernel on each instruction set, counted in the object
code, for bench/results/isa.md: no timing, so it needs no hardware of that
kind.  Builds the library alone (Release) for x86-64 (SSE2 and AVX2), arm64
(NEON) and the portable build, with GCC and Clang where both cross-build,
disassembles it with that target's objdump and counts:

- each single kernel sortN: every instruction from its entry to its last
  return, and those of them that touch the stack (spills, saved registers);
- each column path's block: the instructions of its loop over blocks (the
  body between the loop's backward branch and its target), divided by the
  tables a block sorts.

    bench/probes/isa.py [--out bench/results/isa.md]   build dirs build-isa-*
"""
import argparse
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COMMON = ["-DCMAKE_BUILD_TYPE=Release", "-DSORTKERNELS_TESTS=OFF", "-DSORTKERNELS_BENCH=OFF",
          "-DSORTKERNELS_INSTALL=OFF", "-DSORTKERNELS_WERROR=ON"]
CLANG = ["-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"]

# name, column heading, CMake arguments, objdump, stack operand pattern
BUILDS = [
    ("x86-64-gcc", "SSE2, GCC", ["-DCMAKE_CXX_COMPILER=g++"], "objdump", r"\(%rsp\)|\(%rbp\)"),
    ("x86-64-clang", "SSE2, Clang", ["-DCMAKE_CXX_COMPILER=clang++"], "objdump",
     r"\(%rsp\)|\(%rbp\)"),
    ("aarch64-gcc", "NEON, GCC", ["--toolchain", "cmake/aarch64-linux.cmake"],
     "aarch64-linux-gnu-objdump", r"\[sp"),
    ("aarch64-clang", "NEON, Clang", ["--toolchain", "cmake/aarch64-linux.cmake"] + CLANG,
     "aarch64-linux-gnu-objdump", r"\[sp"),
    ("i686-gcc", "SSE2 32-bit, GCC", ["--toolchain", "cmake/i686-linux.cmake"], "objdump",
     r"\(%esp\)|\(%ebp\)"),
    ("portable-gcc", "portable x86-64, GCC", ["-DSORTKERNELS_PORTABLE=ON"], "objdump",
     r"\(%rsp\)|\(%rbp\)"),
    ("s390x-gcc", "portable s390x, GCC", ["--toolchain", "cmake/s390x-linux.cmake"],
     "s390x-linux-gnu-objdump", r"\(%r15\)"),
]
SIZES = [4, 8, 12]
# Column paths: object file, tables per block.  Not the scalar path: its
# loop of one table a block is the compiler's to vectorize, and GCC on x86-64
# does, four tables a pass for 4 and 8 records.
PATHS = {"sse2": ("sse2.cpp.o", 4), "avx2": ("avx2.cpp.o", 8), "neon": ("neon.cpp.o", 4)}
sys.path.insert(0, os.path.join(ROOT, "tools"))
import objdump  # noqa: E402


def build(name, args):
    bdir = os.path.join(ROOT, "build-isa-" + name)
    subprocess.run(["cmake", "-S", ROOT, "-B", bdir] + COMMON + args, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", bdir, "-j", str(min(8, os.cpu_count() or 2))], check=True,
                   stdout=subprocess.DEVNULL)
    found = subprocess.run(["cmake", "-N", "-LA", bdir], capture_output=True, text=True).stdout
    m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", found, re.M)
    if m:
        cxx = m.group(1)
    else:  # set by a toolchain file, so not in the cache
        for d, _s, files in os.walk(os.path.join(bdir, "CMakeFiles")):
            if "CMakeCXXCompiler.cmake" in files:
                text = open(os.path.join(d, "CMakeCXXCompiler.cmake")).read()
                cxx = re.search(r'set\(CMAKE_CXX_COMPILER "(.*)"\)', text).group(1)
    version = subprocess.run([cxx, "--version"], capture_output=True, text=True).stdout
    return bdir, version.splitlines()[0]


def count(bdir, tool, stack):
    lib = os.path.join(bdir, "kernels", "CMakeFiles", "sortkernels.dir")
    objs = {}
    for d, _subdirs, files in os.walk(lib):
        for f in files:
            if f.endswith(".o"):
                objs[f] = objdump.functions(os.path.join(d, f), tool)
    single, blocks = {}, {}
    for funcs in objs.values():
        for n in SIZES:
            if "sort%d" % n in funcs:
                insns = objdump.toreturn(funcs["sort%d" % n])
                spills = sum(1 for i in insns if re.search(stack, i.ops))
                single[n] = (len(insns), spills)
    for path, (obj, lanes) in PATHS.items():
        if obj not in objs:
            continue
        for n in SIZES:
            # The loop over blocks, in blocks<C, n> or inlined into run<n>.
            loops = [objdump.longest_loop(insns) for name, insns in objs[obj].items()
                     if re.search(r"(blocks<.*, %d>|run<%d>)\(" % (n, n), name)]
            loops = [(len(body), sum(1 for i in body if re.search(stack, i.ops)))
                     for body in loops]
            if loops and max(loops)[0]:
                blocks[(path, n)] = max(loops) + (lanes,)
    return single, blocks


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results", "isa.md"))
    ap.add_argument("--only", nargs="*", help="build names to count (default all)")
    a = ap.parse_args()
    os.chdir(ROOT)
    rows = []
    for name, head, args, tool, stack in BUILDS:
        if a.only and name not in a.only:
            continue
        bdir, version = build(name, args)
        single, blocks = count(bdir, tool, stack)
        rows.append((name, head, version, single, blocks))
        print("%s: %s" % (name, version), file=sys.stderr)

    md = ["# Instructions per kernel, by instruction set",
          "",
          "Counted in the object code by `bench/probes/isa.py`, which builds the library",
          "(CMake Release: `-O3 -DNDEBUG`, no `-march`) for each target and",
          "disassembles it.  No timing: the arm64 and s390x code never ran on such",
          "hardware here, only under qemu for the tests, and times under an",
          "emulator say nothing about the hardware.",
          "",
          "Compilers:",
          ""]
    for name, head, version, _s, _b in rows:
        md.append("- %s (`build-isa-%s`): %s" % (head, name, version))
    md += ["",
           "## Single kernels",
           "",
           "Instructions of `sortN` from its entry to its return, the return",
           "included; in brackets those that touch the stack (spilled vectors or",
           "saved registers).  The vector kernels are one source (`sort4.cpp`,",
           "`sort8.cpp`, `sort12.cpp`) on the lane vocabulary of `isa/sse2.h` or",
           "`isa/neon.h`; the portable kernels are the networks of `networks.h`",
           "comparator by comparator (`batch/scalar.cpp`), which GCC on x86-64",
           "partly turns into SSE2 code of its own.",
           "",
           "| kernel | " + " | ".join(r[1] for r in rows) + " |",
           "|---|" + "---:|" * len(rows)]
    for n in SIZES:
        cells = []
        for r in rows:
            c = r[3].get(n)
            cells.append("%d (%d)" % c if c else "")
        md.append("| `sort%d` | " % n + " | ".join(cells) + " |")
    vec = [r for r in rows if r[4]]  # builds with column paths
    md += ["",
           "",
           "## Column paths, per table",
           "",
           "The instructions of one pass of a column path's loop (load and",
           "transpose a block of tables, every comparator of `networks.h` as one",
           "compare-exchange of two columns, transpose and store) divided by the",
           "tables in the block: 4 for `sse2` and `neon`, 8 for `avx2`.  A",
           "batch's remainder of fewer tables than a block goes to the narrower",
           "path and then to the pairs, not counted here.  In brackets: the",
           "instructions of the pass, the tables, and the instructions of the",
           "pass that touch the stack (spilled columns).  The portable build's",
           "`scalar` path is a loop of one table a block, which the compiler may",
           "vectorize across tables (GCC on x86-64 does for 4 and 8 records,",
           "four tables a pass), so it has no count of its own here.",
           "",
           "| path, tables | " + " | ".join(r[1] for r in vec) + " |",
           "|---|" + "---:|" * len(vec)]
    for path in PATHS:
        for n in SIZES:
            cells = []
            for r in vec:
                c = r[4].get((path, n))
                cells.append("%g (%d / %d; %d)" % (c[0] / c[2], c[0], c[2], c[1]) if c else "")
            if any(cells):
                md.append("| `%s`, %d records | " % (path, n) + " | ".join(cells) + " |")
    md.append("")
    with open(a.out, "w") as f:
        f.write("\n".join(md))
    print("wrote " + os.path.relpath(a.out, ROOT), file=sys.stderr)


if __name__ == "__main__":
    main()
