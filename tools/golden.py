#!/usr/bin/env python3
"""The self-test's whole output, from a model written apart from the C++:
its generator (that of tools/keyhash.py), key arithmetic, stages and
fixed tables, its checker and its printf formats, run either with correct
kernels or with the deliberate faults of tests/broken.cpp.  What it prints
is what tests/golden/pass.txt and tests/golden/broken.txt hold.

    python3 tools/golden.py pass   > tests/golden/pass.txt
    python3 tools/golden.py broken > tests/golden/broken.txt
"""
import struct
import sys

from keyhash import generator

TABLES = 1000
ORDER, RANGE, MATCH, DUP = "order", "range", "match", "dup"

DATA2 = [-6.0, 0.0, -1.0, 3.0]
DATA3 = [6.0, 3.0, 4.0, 4.0, 9.0, 1.0, 5.0, 2.0]
DATA4 = [-6.0, 3.0, -1.0, 9.0, 4.0, 1.0, -11.0, 0.0]


def f32(x):
    """x rounded to the nearest float, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def sortdown(t):
    """Descending by key, equal keys in their input order."""
    t[:] = sorted(t, key=lambda r: -r[0])


# The faults of tests/broken.cpp: for each kernel size, the call number
# (counted from the start of the run) and what it does to the table.
def unsorted(t):
    pass


def sortthen(change):
    def fault(t):
        sortdown(t)
        change(t)
    return fault


def setidx(j, idx):
    def change(t):
        t[j] = (t[j][0], idx)
    return change


def setkey(j, key):
    def change(t):
        t[j] = (f32(key), t[j][1])
    return change


def copy(src, dst):
    def change(t):
        t[dst] = t[src]
    return change


BROKEN = {
    4: {0: unsorted, 1000: sortthen(setidx(3, 0xFFFFFFFF))},
    8: {3: unsorted, 4: sortthen(setidx(7, 8)), 500: sortthen(setkey(7, -4.0)),
        999: sortthen(copy(6, 5)), 1000: sortthen(copy(0, 1)), 1001: sortthen(setkey(4, 0.5))},
    12: {0: unsorted},
}


def checksort(t, orig):
    """The checker's code: the last faulty position's, else a repeated index."""
    n = len(t)
    err = None
    for j, (v, idx) in enumerate(t):
        if j + 1 < n and t[j + 1][0] > v:
            err = ORDER
        elif idx > n - 1:
            err = RANGE
        elif v != orig[idx][0]:
            err = MATCH
    if err:
        return err
    return DUP if len(set(idx for _, idx in t)) < n else None


class run:
    def __init__(self, faults):
        self.faults = faults
        self.calls = {4: 0, 8: 0, 12: 0}
        self.failures = 0
        self.out = []

    def kernel(self, t):
        n = len(t)
        fault = self.faults.get(n, {}).get(self.calls[n], sortdown)
        self.calls[n] += 1
        fault(t)

    def records(self, t):
        for v, idx in t:
            self.out.append("v=%-6.2f, idx=%d\n" % (v, idx))

    def one(self, keys, label):
        orig = [(v, j) for j, v in enumerate(keys)]
        t = list(orig)
        self.kernel(t)
        err = checksort(t, orig)
        if err:
            self.failures += 1
            self.out.append("\nOriginal %s:\n" % label)
            self.records(orig)
            self.out.append("Sorted (err=%s):\n" % err)
            self.records(t)

    def randstage(self, gen, n):
        for i in range(TABLES):
            base = float(gen.rand15())
            keys = [f32((gen.rand15() - base) * 0.0001) for _ in range(n)]
            self.one(keys, "datatbl[%d]" % i)

    def text(self):
        gen = generator()
        self.randstage(gen, 4)
        self.one(DATA2, "data2tbl")
        self.randstage(gen, 8)
        self.one(DATA3, "data3tbl")
        self.one(DATA4, "data4tbl")
        self.randstage(gen, 12)
        self.out.append("\nTotal sorts in error: %d\n" % self.failures)
        return "".join(self.out)


def main():
    which = sys.argv[1] if len(sys.argv) > 1 else ""
    if which not in ("pass", "broken"):
        sys.exit(__doc__)
    sys.stdout.write(run(BROKEN if which == "broken" else {}).text())


if __name__ == "__main__":
    main()
