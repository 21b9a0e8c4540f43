#!/usr/bin/env python3
"""Static counts in every function of the library's objects, from their
disassembly (tools/objdump.py): instructions; stack references, the
instructions with a memory operand on the stack or frame pointer, which in
these branch-free kernels are spills of vector registers and their reloads,
as loads and stores; and the vector instructions by kind.  Prints one
tab-separated line per function: object, function, instructions, stack
references, loads, stores, then the count of each kind (tools/objdump.py
KINDS), and for functions with a loop the same counts of its longest loop
after a "|".

    bench/probes/spills.py OBJ...
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import objdump  # noqa: E402


def cells(body):
    return [len(body), *objdump.stack(body), *objdump.kinds(body)]


def main():
    for obj in sys.argv[1:]:
        for name, body in objdump.functions(obj).items():
            row = [os.path.basename(obj), name] + [str(c) for c in cells(body)]
            loop = objdump.longest_loop(body)
            if loop:
                row += ["|"] + [str(c) for c in cells(loop)]
            print("\t".join(row))


if __name__ == "__main__":
    main()
