"""A numpy model of the sorting networks, independent of the C++ code.

Each network is its wire table: comparators (a, b) in order, then the output
order. A wire is named by the input position whose record starts on it; a
comparator exchanges the records on wires a and b when not(key[a] <= key[b])
(so a NaN always exchanges and equal keys never do), leaving the larger key
on wire b; output position k then takes the record on wire out[k]. The model
runs every row at once, and moves keys as their uint32 bits, so that NaN
payloads, -0.0 and denormals come out exactly as they went in.
"""
import re
from pathlib import Path

import numpy as np

NETS = {
    4: ([(0, 2), (1, 3), (0, 1), (2, 3), (0, 3), (2, 1)],
        [3, 1, 2, 0]),
    8: ([(0, 2), (1, 3), (4, 6), (5, 7), (6, 2), (7, 3), (4, 0), (5, 1),
         (6, 0), (7, 1), (4, 2), (5, 3), (3, 2), (1, 0), (7, 6), (5, 4),
         (5, 2), (3, 0), (1, 6), (7, 4), (7, 2), (5, 0), (3, 6), (1, 4),
         (1, 2), (7, 0), (5, 6), (3, 4)],
        [2, 0, 6, 4, 3, 1, 7, 5]),
    12: ([(8, 0), (9, 1), (10, 2), (11, 3), (8, 3), (9, 0), (10, 1), (11, 2),
          (8, 2), (9, 3), (10, 0), (11, 1), (8, 1), (9, 2), (10, 3), (11, 0),
          (8, 4), (9, 5), (10, 6), (11, 7), (6, 4), (7, 5), (10, 8), (11, 9),
          (6, 8), (7, 9), (10, 4), (11, 5), (5, 4), (9, 8), (7, 6), (11, 10),
          (11, 4), (5, 8), (9, 6), (7, 10), (7, 4), (11, 8), (5, 6), (9, 10),
          (9, 4), (7, 8), (11, 6), (5, 10), (4, 1), (8, 2), (6, 3), (10, 0),
          (3, 1), (0, 2), (6, 4), (10, 8), (3, 4), (0, 8), (6, 1), (10, 2),
          (2, 1), (8, 4), (0, 3), (10, 6), (10, 1), (2, 4), (8, 3), (0, 6),
          (0, 1), (10, 4), (2, 3), (8, 6), (8, 1), (0, 4), (10, 3), (2, 6)],
         [1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11]),
}


def model(keys, idx=None):
    """Rows of keys (float32, shape (..., n)) as the network leaves them.

    Returns new C-contiguous (keys, idx); idx defaults to the positions in
    the row.  n is 0, 1 or a length of NETS.
    """
    keys = np.asarray(keys, dtype=np.float32)
    n = keys.shape[-1]
    # A run of 0 or 1 keys is sorted as it is.
    pairs, out = NETS[n] if n > 1 else ([], list(range(n)))
    rows = int(np.prod(keys.shape[:-1]))
    # Wire w of every row is k[w]: one contiguous vector per wire, a copy.
    k = np.array(keys.reshape(rows, n).T, order="C")
    bits = k.view(np.uint32)
    if idx is None:
        x = np.repeat(np.arange(n, dtype=np.uint32)[:, None], rows, axis=1)
    else:
        x = np.array(np.asarray(idx, dtype=np.uint32).reshape(rows, n).T, order="C")
    for a, b in pairs:
        swap = ~(k[a] <= k[b])
        for w in (bits, x):
            wa, wb = w[a].copy(), w[b]
            np.copyto(w[a], wb, where=swap)
            np.copyto(w[b], wa, where=swap)
    return (np.ascontiguousarray(k[out].T).reshape(keys.shape),
            np.ascontiguousarray(x[out].T).reshape(keys.shape))


NETWORKS_H = Path(__file__).resolve().parents[2] / "kernels" / "networks.h"


def listed(path=NETWORKS_H):
    """The networks of networks.h by length, as in NETS; {} without it."""
    if not path.is_file():
        return {}
    nets = {}
    text = path.read_text()
    for m in re.finditer(r"struct net<(\d+)> \{(.*?)\n\};", text, re.S):
        n, body = int(m.group(1)), re.sub(r"//[^\n]*", "", m.group(2))
        comps = re.search(r"comps\[\] = \{(.*?)\n    \};", body, re.S).group(1)
        pairs = [(int(a), int(b)) for a, b in re.findall(r"\{(\d+), (\d+)\}", comps)]
        out = re.search(r"out\[\] = \{([^}]*)\}", body)
        order = [int(w) for w in out.group(1).split(",")] if out else list(range(n))
        nets[n] = (pairs, order)
    return nets


LISTED = listed()
# The model's networks: its own for 4, 8, 12, the listed ones for the rest.
for _n, _net in LISTED.items():
    NETS.setdefault(_n, _net)
