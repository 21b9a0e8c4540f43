#!/usr/bin/env python3
"""The one reader of objdump's disassembly for the probes and the CI checks.

functions(obj) gives every function of an object file or archive as a list
of instructions, each with its address, mnemonic and operands and whether it
is a call (a branch with a relocation, or an indirect jump).  The helpers
classify instructions: stack references (spills and reloads), vector kinds,
branches, returns.  Works on x86 (AT&T syntax), arm64 and s390x objdump.

As a program it prints what the CI scripts ask of it:

    tools/objdump.py branches OBJ FUNC...   exit 1 if a function holds a branch
                                             or call before its last return
    tools/objdump.py vector OBJ...           exit 1 if any AVX instruction occurs
                                             (a %ymm register or a v-prefixed one)
    tools/objdump.py evex OBJ...             exit 1 if any AVX-512 instruction
                                             occurs (EVEX-encoded, by its bytes)
    tools/objdump.py counts OBJ...           one tab-separated line per function:
                                             object, function, instructions,
                                             stack refs, loads, stores, kinds
The disassembler is objdump, or $OBJDUMP.
"""
import os
import re
import subprocess
import sys
from dataclasses import dataclass

FUNC = re.compile(r"^[0-9a-f]+ <(.*)>:$")
INSN = re.compile(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$")
RELOC = re.compile(r"^\s+[0-9a-f]+: R_")
# A memory operand on the stack pointer or frame pointer: x86-64, i686,
# arm64, s390x.
STACK = re.compile(r"\(%[re][sb]p[,)]|\[sp\b|\[x29\b|\(%r15\)")
# Vector instruction kinds (x86).
KINDS = [
    ("compares", re.compile(r"^v?cmp\w*p[sd]$")),
    ("integer compares", re.compile(r"^v?pcmp\w+$")),
    ("blends", re.compile(r"^v?p?blendv?\w*$")),
    ("logic", re.compile(r"^v?(andn?p[sd]|orp[sd]|xorp[sd]|pandn?|por|pxor)$")),
    ("shuffles", re.compile(r"^v?(unpck\w+|shufp[sd]|movlhps|movhlps|pshufd|insertf128|"
                            r"extractf128|perm\w+|inserti128|extracti128|punpck\w+)$")),
]
BRANCH = re.compile(r"^(j[a-z]*|call[a-z]*|b|b\.[a-z]+|bl|br[a-z]*|bas[a-z]*|bc[a-z]*|"
                    r"cbn?z|tbn?z|c[a-z]*j|loop[a-z]*)$")
RETURN = re.compile(r"^ret[a-z]*$")


@dataclass
class insn:
    addr: int
    mnem: str
    ops: str  # operand text, the trailing comment and symbol names dropped
    raw: str = ""  # operand text as objdump printed it
    call: bool = False

    def operands(self):
        """The operands split at the commas outside parentheses and brackets."""
        out, depth, cur = [], 0, ""
        for c in self.ops:
            if c == "," and depth == 0:
                out.append(cur.strip())
                cur = ""
                continue
            depth += (c in "([") - (c in ")]")
            cur += c
        if cur.strip():
            out.append(cur.strip())
        return out

    def target(self):
        """The address a direct branch goes to, or None."""
        m = re.search(r"\b([0-9a-f]+) <", self.raw)
        return int(m.group(1), 16) if m else None


def disassemble(obj, objdump=None):
    tool = objdump or os.environ.get("OBJDUMP", "objdump")
    return subprocess.run([tool, "-d", "-r", "-C", "--no-show-raw-insn", obj],
                          check=True, capture_output=True, text=True).stdout


def functions(obj, objdump=None):
    """{demangled name: [insn]} of an object file or archive; a name that
    occurs in several members gets the instructions of all of them."""
    funcs, cur = {}, None
    for line in disassemble(obj, objdump).splitlines():
        m = FUNC.match(line)
        if m:
            cur = funcs.setdefault(m.group(1), [])
            continue
        if cur is None:
            continue
        if RELOC.match(line):  # a relocation: the branch before it is a call
            if cur and BRANCH.match(cur[-1].mnem):
                cur[-1].call = True
            continue
        m = INSN.match(line)
        if m:
            mnem, text = m.group(2), m.group(3)
            ops = re.sub(r"\s*<[^>]*>", "", text.split("#")[0]).strip()
            i = insn(int(m.group(1), 16), mnem, ops, text)
            i.call = mnem.startswith("call") or bool(re.match(r"^jmp\s+\*", mnem + " " + text))
            cur.append(i)
    return funcs


# Legacy prefixes, which may stand before an EVEX prefix byte (0x62).
PREFIXES = {"26", "2e", "36", "3e", "64", "65", "66", "67", "f0", "f2", "f3"}


def evex(obj, objdump=None):
    """(function, instruction) of every EVEX-encoded instruction of an
    object file: one whose first byte after the legacy prefixes is 0x62.
    In 32-bit code 0x62 is also BOUND, which objdump names so."""
    tool = objdump or os.environ.get("OBJDUMP", "objdump")
    text = subprocess.run([tool, "-d", "-w", "-C", obj],
                          check=True, capture_output=True, text=True).stdout
    found, cur = [], None
    for line in text.splitlines():
        m = FUNC.match(line)
        if m:
            cur = m.group(1)
            continue
        cells = line.split("\t")
        if cur is None or len(cells) < 3 or not INSN.match(cells[0] + " x"):
            continue
        code = [b for b in cells[1].split() if b not in PREFIXES]
        insn_text = cells[2].strip()
        if code and code[0] == "62" and not insn_text.startswith("bound"):
            found.append((cur, insn_text))
    return found


def toreturn(insns):
    """The instructions from the entry to the last return, which is
    included; what follows is padding.  None if there is no return."""
    ends = [k for k, i in enumerate(insns)
            if RETURN.match(i.mnem) or (i.mnem == "br" and i.ops == "%r14")]
    return insns[: ends[-1] + 1] if ends else None


def isstack(i):
    return any(STACK.search(o) for o in i.operands())


def stack(insns):
    """(references, loads, stores) of the stack: a store when the stack
    operand is the destination (AT&T: the last operand)."""
    refs = [i for i in insns if isstack(i)]
    stores = sum(1 for i in refs if STACK.search(i.operands()[-1]))
    return len(refs), len(refs) - stores, stores


def kinds(insns):
    """The count of each of KINDS; a register combined with itself (a
    zeroing idiom) is not logic."""
    out = [0] * len(KINDS)
    for i in insns:
        ops = i.operands()
        idiom = len(ops) > 1 and len(set(ops)) == 1
        for k, (_name, kind) in enumerate(KINDS):
            if kind.match(i.mnem) and not idiom:
                out[k] += 1
    return out


def longest_loop(insns):
    """The instructions of the longest span from a backward branch to its
    target: the body of the outermost loop."""
    best = []
    for k, i in enumerate(insns):
        t = i.target()
        if i.call or t is None or not BRANCH.match(i.mnem):
            continue
        if insns[0].addr <= t <= i.addr:
            body = [x for x in insns[: k + 1] if x.addr >= t]
            if len(body) > len(best):
                best = body
    return best


def branches(insns):
    """The branches and calls among insns."""
    return [i for i in insns if BRANCH.match(i.mnem) or i.call]


def main(argv):
    if len(argv) >= 3 and argv[0] == "branches":
        funcs, bad = functions(argv[1]), 0
        for name in argv[2:]:
            body = toreturn(funcs.get(name, []))
            if not body:
                print(f"FAIL: {name} in {argv[1]}: no return found", file=sys.stderr)
                bad = 1
                continue
            for i in branches(body[:-1]):
                print(f"FAIL: {name} in {argv[1]}: {i.mnem} {i.ops} at {i.addr:x}",
                      file=sys.stderr)
                bad = 1
        return bad
    if len(argv) >= 2 and argv[0] == "vector":
        bad = 0
        for obj in argv[1:]:
            for name, body in functions(obj).items():
                for i in body:
                    if "%ymm" in i.ops or (i.mnem.startswith("v") and i.mnem != "verw"):
                        print(f"FAIL: AVX in {obj} {name}: {i.mnem} {i.ops}", file=sys.stderr)
                        bad = 1
        return bad
    if len(argv) >= 2 and argv[0] == "evex":
        bad = 0
        for obj in argv[1:]:
            for name, text in evex(obj):
                print(f"FAIL: AVX-512 in {obj} {name}: {text}", file=sys.stderr)
                bad = 1
        return bad
    if len(argv) >= 2 and argv[0] == "counts":
        for obj in argv[1:]:
            for name, body in functions(obj).items():
                cells = [len(body), *stack(body), *kinds(body)]
                print("\t".join([os.path.basename(obj), name] + [str(c) for c in cells]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
