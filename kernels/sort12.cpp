// Twelve records in three lane groups: g2 is partitioned against g0 so that
// it holds the four smallest of those eight, then net8 sorts g2 with g1,
// which leaves the four smallest of all in g2, and net8 sorts g1 with g0.
#include "sortkernels.h"
#include "vecops.h"

using namespace vec;

void sort12(datarec *t) {
    const rec2 r01 = load2(t), r23 = load2(t + 2), r45 = load2(t + 4);
    const rec2 r67 = load2(t + 6), r89 = load2(t + 8), r1011 = load2(t + 10);

    grp g0 = group(r01, r23);    // records 0..3
    grp g1 = group(r45, r67);    // records 4..7
    grp g2 = group(r89, r1011);  // records 8..11

    // Every lane of g2 against every lane of g0; g2 keeps the smaller keys.
    cswap(g2, g0);  // (8, 0), (9, 1), (10, 2), (11, 3)
    g0 = rot(g0);
    cswap(g2, g0);  // (8, 3), (9, 0), (10, 1), (11, 2)
    g0 = rot(g0);
    cswap(g2, g0);  // (8, 2), (9, 3), (10, 0), (11, 1)
    g0 = rot(g0);
    cswap(g2, g0);  // (8, 1), (9, 2), (10, 3), (11, 0)

    net8(g2, g1);  // g2: the four smallest of all twelve
    net8(g1, g0);  // g0: the four largest, g1 the next four

    store4(t, g0);
    store4(t + 4, g1);
    store4(t + 8, g2);
}
