#!/usr/bin/env python3
"""The self-test's random keys, stage by stage, hashed: a model of its
generator and key arithmetic written apart from the C++, for the values that
tests/harness_test.cpp pins.

Each random stage draws 1000 tables of n records (n = 4, 8, 12, in that
order, from generator state 1): a base value, then one value r per record,
whose key is (r - base) * 0.0001 in double precision rounded to the nearest
float.  The hash is 64-bit FNV-1a over the bits of every key, low byte
first.

    python3 tools/keyhash.py
"""
import struct

TABLES = 1000
FNV_OFFSET = 0xcbf29ce484222325
FNV_PRIME = 0x100000001b3


class generator:
    def __init__(self):
        self.state = 1

    def rand15(self):
        self.state = (self.state * 214013 + 2531011) % 2**32
        return (self.state >> 16) & 0x7FFF


def stagehash(gen, n):
    h = FNV_OFFSET
    for _ in range(TABLES):
        base = float(gen.rand15())
        for _ in range(n):
            key = struct.pack("<f", (gen.rand15() - base) * 0.0001)
            for byte in key:
                h = ((h ^ byte) * FNV_PRIME) % 2**64
    return h


def main():
    gen = generator()
    for n in (4, 8, 12):
        print("n = %2d: 0x%016x" % (n, stagehash(gen, n)))


if __name__ == "__main__":
    main()
