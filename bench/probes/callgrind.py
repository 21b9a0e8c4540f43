#!/usr/bin/env python3
"""Instructions per table of the library's paths and entry point, counted by
callgrind: for each length, one run of callcount on 4096 tables, and the
inclusive count of each path's function (counted::path<p>) and of the entry
point's (counted::entry) divided by the tables.  The networks are
branch-free, so the counts repeat exactly from run to run.  Prints
tab-separated lines: n, method (a path's name or "batch"), instructions per
table.

    bench/probes/callgrind.py BUILD N...
"""
import os
import re
import subprocess
import sys
import tempfile

TABLES = 4096
LINE = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+\S*?:(?:void )?counted::(path<(\d+)ul?>|entry)\(")


def count(build, n):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
                              os.path.join(build, "bin", "callcount"), str(n), str(TABLES)],
                             check=True, capture_output=True, text=True)
        names = dict(line.split()[1:3] for line in run.stdout.splitlines()
                     if line.startswith("path "))
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                              check=True, capture_output=True, text=True).stdout
    rows = []
    for line in text.splitlines():
        m = LINE.match(line)
        if m:
            name = "batch" if m.group(2) == "entry" else names[m.group(3)]
            rows.append((n, name, int(m.group(1).replace(",", "")) / TABLES))
    return rows


def main():
    build, sizes = sys.argv[1], sys.argv[2:]
    for n in sizes:
        for row in count(build, int(n)):
            print("%d\t%s\t%.2f" % row)


if __name__ == "__main__":
    main()
