#!/usr/bin/env python3
"""The system calls of Highway's vqsort on a tiny table: strace -c counts the
getrandom calls of vqcalls running no sort and running K sorts of N records,
which gives the calls per sort; vqcalls then times K getrandom calls of 24
bytes (what Highway asks for) and K sorts, without strace.  Prints one JSON
object: k, n, calls (with K sorts), calls0 (with none), per_sort,
getrandom_ns, vqsort_ns.

    bench/probes/getrandom.py BUILD [K] [N]
"""
import json
import os
import re
import subprocess
import sys


def calls(prog, k, n):
    err = subprocess.run(["strace", "-f", "-c", "-e", "trace=getrandom", prog, "calls", str(k),
                          str(n)], check=True, capture_output=True, text=True).stderr
    m = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?getrandom$", err, re.M)
    return int(m.group(1)) if m else 0


def main():
    build = sys.argv[1]
    k = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 12
    prog = os.path.join(build, "bin", "vqcalls")
    got = {"k": k, "n": n, "calls": calls(prog, k, n), "calls0": calls(prog, 0, n)}
    got["per_sort"] = (got["calls"] - got["calls0"]) / k
    out = subprocess.run([prog, "time", str(20 * k), str(n)], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        what, ns = line.split()
        got[what + "_ns"] = float(ns)
    print(json.dumps(got))


if __name__ == "__main__":
    main()
