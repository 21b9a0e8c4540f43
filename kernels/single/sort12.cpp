// Twelve records in three lane groups: g2 is partitioned against g0 so that
// it holds the four smallest of those eight, then net8 sorts g2 with g1,
// which leaves the four smallest of all in g2, and net8 sorts g1 with g0.
#include "net8.h"
#include "pair.h"
#include "paths.h"

using namespace vec;

// On one table, or step by step on two (t a two<12>).
template <class T>
VEC_INLINE void sort12on(T t) {
    const auto r01 = load2(t, 0), r23 = load2(t, 2), r45 = load2(t, 4);
    const auto r67 = load2(t, 6), r89 = load2(t, 8), r1011 = load2(t, 10);

    auto g0 = group(r01, r23);    // records 0..3
    auto g1 = group(r45, r67);    // records 4..7
    auto g2 = group(r89, r1011);  // records 8..11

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

    store4(t, 0, g0);
    store4(t, 4, g1);
    store4(t, 8, g2);
}

void sort12(datarec *t) { sort12on(t); }

template <>
void sk::pairs<12>(datarec *t, std::size_t count) {
    for (; count >= 2; count -= 2, t += 2 * 12) sort12on(two<12>{t});
    if (count) sort12(t);
}
