// Four records, kept interleaved: a three-stage network of six comparators,
// two per record-wise compare-exchange.  Wires are named by input position.
#include "sortkernels.h"
#include "vecops.h"

using namespace vec;

void sort4(datarec *t) {
    rec2 p = load2(t);      // wires 0, 1
    rec2 q = load2(t + 2);  // wires 2, 3

    rcswap(p, q);  // (0, 2), (1, 3)

    rec2 a = lowhalves(p, q);   // wires 0, 2
    rec2 b = highhalves(p, q);  // wires 1, 3
    rcswap(a, b);               // (0, 1), (2, 3)

    b = swaph(b);  // wires 3, 1
    rcswap(a, b);  // (0, 3): only NaN moves; (2, 1)

    store2(t, b);             // wires 3, 1
    store2(t + 2, swaph(a));  // wires 2, 0
}
