#!/usr/bin/env python3
"""Counts, for each function of the given object files, its instructions and
its stack references: instructions with a memory operand based on %rsp or
%rbp, which in these branch-free kernels are spills of vector registers and
their reloads.  A reference is a store when the stack operand is the
destination (the last operand in AT&T syntax) and a load otherwise, folded
into another instruction or not.  Also the vector instructions by kind:
float compares, integer compares, blends, bitwise logic and shuffles (lane
moves, inserts and extracts of halves).  Prints one tab-separated line per
function: object, function, instructions, stack references, loads, stores,
then the count of each kind.

    bench/spills.py build-bench/kernels/CMakeFiles/sortkernels.dir/col/avx2.cpp.o ...

With --same OBJ:FUNC OBJ:FUNC, prints whether the two functions are the
same instructions (addresses and symbol names aside).
"""
import os
import re
import subprocess
import sys

STACK = re.compile(r"-?(0x[0-9a-f]+)?\(%r[sb]p[,)]")
KINDS = [
    ("compare", re.compile(r"^v?cmp\w*p[sd]$")),
    ("integer compare", re.compile(r"^v?pcmp\w+$")),
    ("blend", re.compile(r"^v?(p?blendv?\w*)$")),
    ("logic", re.compile(r"^v?(andn?p[sd]|orp[sd]|xorp[sd]|pandn?|por|pxor)$")),
    ("shuffle", re.compile(r"^v?(unpck\w+|shufp[sd]|movlhps|movhlps|pshufd|insertf128|"
                           r"extractf128|perm\w+|inserti128|extracti128)$")),
]
FUNC = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSN = re.compile(r"^\s+[0-9a-f]+:\t(\S+)\s*(.*)$")


def operands(text):
    """The operands of an AT&T instruction, split at the commas outside
    parentheses; a trailing comment dropped."""
    text = text.split("#")[0].strip()
    out, depth, cur = [], 0, ""
    for c in text:
        if c == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += (c == "(") - (c == ")")
        cur += c
    if cur.strip():
        out.append(cur.strip())
    return out


def count(obj):
    """{function: [instructions, stack refs, loads, stores, then one count
    per kind]} of one object."""
    dis = subprocess.run(["objdump", "-d", "-C", "--no-show-raw-insn", obj],
                         check=True, capture_output=True, text=True).stdout
    funcs, name = {}, None
    for line in dis.splitlines():
        m = FUNC.match(line)
        if m:
            name = m.group(1)
            funcs[name] = [0] * (4 + len(KINDS))
            continue
        m = INSN.match(line)
        if not m or name is None:
            continue
        f = funcs[name]
        f[0] += 1
        ops = operands(m.group(2))
        for k, (_, kind) in enumerate(KINDS):
            # A register xor'ed with itself is a zeroing idiom, not logic.
            if kind.match(m.group(1)) and not (len(set(ops)) == 1 and len(ops) > 1):
                f[4 + k] += 1
        if any(STACK.search(o) for o in ops):
            f[1] += 1
            if STACK.search(ops[-1]):
                f[3] += 1
            else:
                f[2] += 1
    return funcs


def listing(obj, func):
    """The instructions of one function, without addresses, symbol names
    and comments: equal for the same machine code at another address."""
    dis = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj],
                         check=True, capture_output=True, text=True).stdout
    out, inside = [], False
    for line in dis.splitlines():
        m = FUNC.match(line)
        if m:
            inside = m.group(1) == func
            continue
        m = INSN.match(line)
        if inside and m:
            ops = re.sub(r"\s*<[^>]*>", "", m.group(2).split("#")[0]).strip()
            out.append(f"{m.group(1)} {ops}")
    return out


def main():
    if sys.argv[1:2] == ["--same"]:
        # --same OBJ:FUNC OBJ:FUNC: whether both are the same instructions.
        a, b = (listing(*x.rsplit(":", 1)) for x in sys.argv[2:4])
        print("same" if a and a == b else "different")
        return
    for obj in sys.argv[1:]:
        for name, counts in count(obj).items():
            print("\t".join([os.path.basename(obj), name] + [str(c) for c in counts]))


if __name__ == "__main__":
    main()
