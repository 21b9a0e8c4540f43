#!/usr/bin/env python3
"""The networks of kernels/networks.h from the public list of sorting networks.

    tools/netlist.py PAGE              prints the entries for kernels/networks.h
    tools/netlist.py PAGE --check H    fails unless header H holds each entry

PAGE is the html of https://bertdobbelaere.github.io/sorting_networks.html
(sorting_networks.html in the repository bertdobbelaere/bertdobbelaere.github.io).
For each length n = 2..32 but 4, 8 and 12 (whose networks the single kernels
run) it takes the network with the fewest comparators, then the fewest layers,
and checks its comparator and layer counts against those the page states.

The list sorts ascending: comparator (i, j), i < j, leaves the smaller key on
i.  A comparator {a, b} of networks.h leaves the smaller key on a and output
position 0 takes the largest key, so (i, j) is written {j, i} and the output
order is the identity.
"""
import re
import sys

URL = "https://bertdobbelaere.github.io/sorting_networks.html"
KEPT = {4, 8, 12}

ROW = re.compile(
    r'<tr id="(N(\d+)L(\d+)D(\d+))"><td>Sorting network for (\d+) inputs, '
    r'(\d+) CEs?, (\d+) layers?:<br>\s*<p class="mono">(.*?)</p>', re.S)
LAYER = re.compile(r"\[([^\]]*)\]")
PAIR = re.compile(r"\((\d+),(\d+)\)")


def networks(page):
    """Every network of the page: (n, size, depth, anchor, layers)."""
    found = []
    for m in ROW.finditer(page):
        anchor, n, size, depth = m.group(1), int(m.group(2)), int(m.group(3)), int(m.group(4))
        if (n, size, depth) != tuple(int(m.group(k)) for k in (5, 6, 7)):
            sys.exit(f"{anchor}: its anchor and its heading disagree")
        layers = [[(int(i), int(j)) for i, j in PAIR.findall(text)]
                  for text in LAYER.findall(m.group(8))]
        if sum(map(len, layers)) != size or len(layers) != depth:
            sys.exit(f"{anchor}: {sum(map(len, layers))} comparators in {len(layers)} layers")
        for layer in layers:
            wires = [w for c in layer for w in c]
            if len(set(wires)) != len(wires) or any(not 0 <= i < j < n for i, j in layer):
                sys.exit(f"{anchor}: a layer {layer} that is not one")
        found.append((n, size, depth, anchor, layers))
    return found


def plural(k, word):
    return f"{k} {word}" if k == 1 else f"{k} {word}s"


def entry(n, size, depth, anchor, layers):
    lines = [
        f"// {URL}#{anchor}: {plural(size, 'comparator')}, {plural(depth, 'layer')}",
        "template <>",
        f"struct net<{n}> {{",
        f"    static constexpr int comparators = {size}, layers = {depth};",
        "    static constexpr comparator comps[] = {",
    ]
    lines += ["        " + " ".join(f"{{{j}, {i}}}," for i, j in layer) for layer in layers]
    lines += ["    };", "};"]
    return "\n".join(lines) + "\n"


def main():
    args = sys.argv[1:]
    if len(args) not in (1, 3) or (len(args) == 3 and args[1] != "--check"):
        sys.exit(__doc__)
    with open(args[0], encoding="utf-8") as f:
        found = networks(f.read())
    best = {}
    for net in found:
        n = net[0]
        if n not in KEPT and (n not in best or net[1:3] < best[n][1:3]):
            best[n] = net
    missing = sorted(set(range(2, 33)) - KEPT - set(best))
    if missing:
        sys.exit(f"no network for n = {missing}")
    entries = [entry(*best[n]) for n in sorted(best)]
    if len(args) == 1:
        print("\n".join(entries), end="")
        return
    with open(args[2], encoding="utf-8") as f:
        header = f.read()
    absent = [best[n][3] for n, e in zip(sorted(best), entries) if e not in header]
    if absent:
        sys.exit(f"{args[2]} lacks or differs in: {' '.join(absent)}")
    print(f"ok: {args[2]} holds the {len(entries)} networks of the list as it gives them")


if __name__ == "__main__":
    main()
