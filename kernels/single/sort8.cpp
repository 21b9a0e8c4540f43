// Eight records: split into two lane groups, one run of net8, joined back.
#include "net8.h"
#include "pair.h"
#include "paths.h"

using namespace vec;

// On one table, or step by step on two (t a two<8>).
template <class T>
VEC_INLINE void sort8on(T t) {
    const auto r01 = load2(t, 0), r23 = load2(t, 2);
    const auto r45 = load2(t, 4), r67 = load2(t, 6);

    auto lo = group(r01, r45);  // records 0, 1, 4, 5
    auto hi = group(r23, r67);  // records 2, 3, 6, 7

    net8(lo, hi);

    store4(t, 0, hi);  // the four largest
    store4(t, 4, lo);  // the four smallest
}

void sort8(datarec *t) { sort8on(t); }

// Where a pair of eight-record tables does not fit the vector registers it
// spills to the stack and runs slower than a loop.
template <>
void sk::pairs<8>(datarec *t, std::size_t count) {
    if (pairsfit<8>)
        for (; count >= 2; count -= 2, t += 2 * 8) sort8on(two<8>{t});
    for (; count > 0; --count, t += 8) sort8(t);
}
