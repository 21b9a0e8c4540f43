// Four records, kept interleaved: a three-stage network of six comparators,
// two per record-wise compare-exchange.  Wires are named by input position.
#include "pair.h"
#include "paths.h"

using namespace vec;

// The network on one table, or step by step on two (t a two<4>).
template <class T>
VEC_INLINE void sort4on(T t) {
    auto p = load2(t, 0);  // wires 0, 1
    auto q = load2(t, 2);  // wires 2, 3

    rcswap(p, q);  // (0, 2), (1, 3)

    auto a = lowhalves(p, q);   // wires 0, 2
    auto b = highhalves(p, q);  // wires 1, 3
    rcswap(a, b);               // (0, 1), (2, 3)

    b = swaph(b);  // wires 3, 1
    rcswap(a, b);  // (0, 3): only NaN moves; (2, 1)

    store2(t, 0, b);         // wires 3, 1
    store2(t, 2, swaph(a));  // wires 2, 0
}

void sort4(datarec *t) { sort4on(t); }

template <>
void sk::pairs<4>(datarec *t, std::size_t count) {
    for (; count >= 2; count -= 2, t += 2 * 4) sort4on(two<4>{t});
    if (count) sort4(t);
}
