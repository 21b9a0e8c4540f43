// Batches of consecutive tables, two at a time.  Each network below is the
// one of sort4, sort8 or sort12, step for step, on a pair of tables (recs,
// grps): every step runs on both tables before the next, so their dependency
// chains overlap in the processor instead of following one another, as they
// do in a loop of single calls.  Every table goes through exactly the
// operations of the single kernel, so the results are the same bit for bit.
// An odd table at the end goes to the single kernel itself.
#include "sortkernels.h"
#include "vecops.h"

using namespace vec;

namespace {

VEC_INLINE void sort4x2(datarec *t) {
    recs p = load2x2<4>(t);      // wires 0, 1
    recs q = load2x2<4>(t + 2);  // wires 2, 3

    rcswap(p, q);  // (0, 2), (1, 3)

    recs a = lowhalves(p, q);   // wires 0, 2
    recs b = highhalves(p, q);  // wires 1, 3
    rcswap(a, b);               // (0, 1), (2, 3)

    b = swaph(b);  // wires 3, 1
    rcswap(a, b);  // (0, 3): only NaN moves; (2, 1)

    store2x2<4>(t, b);             // wires 3, 1
    store2x2<4>(t + 2, swaph(a));  // wires 2, 0
}

VEC_INLINE void sort8x2(datarec *t) {
    grps lo = group2<8>(t, 0, 4);  // records 0, 1, 4, 5
    grps hi = group2<8>(t, 2, 6);  // records 2, 3, 6, 7

    net8(lo, hi);

    store4x2<8>(t, hi);      // the four largest
    store4x2<8>(t + 4, lo);  // the four smallest
}

VEC_INLINE void sort12x2(datarec *t) {
    grps g0 = group2<12>(t, 0, 2);   // records 0..3
    grps g1 = group2<12>(t, 4, 6);   // records 4..7
    grps g2 = group2<12>(t, 8, 10);  // records 8..11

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

    store4x2<12>(t, g0);
    store4x2<12>(t + 4, g1);
    store4x2<12>(t + 8, g2);
}

}  // namespace

void sort4n(datarec *t, size_t count) {
    for (; count >= 2; count -= 2, t += 2 * 4) sort4x2(t);
    if (count) sort4(t);
}

// With eight vector registers (32-bit x86) a pair of eight-record tables
// spills to the stack and runs slower than a loop; sixteen hold it.
void sort8n(datarec *t, size_t count) {
    if (sizeof(void *) == 8)
        for (; count >= 2; count -= 2, t += 2 * 8) sort8x2(t);
    for (; count > 0; --count, t += 8) sort8(t);
}

void sort12n(datarec *t, size_t count) {
    for (; count >= 2; count -= 2, t += 2 * 12) sort12x2(t);
    if (count) sort12(t);
}
