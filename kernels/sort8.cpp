// Eight records: split into two lane groups, one run of net8, joined back.
#include "sortkernels.h"
#include "vecops.h"

using namespace vec;

void sort8(datarec *t) {
    const rec2 r01 = load2(t), r23 = load2(t + 2);
    const rec2 r45 = load2(t + 4), r67 = load2(t + 6);

    grp lo = group(r01, r45);  // records 0, 1, 4, 5
    grp hi = group(r23, r67);  // records 2, 3, 6, 7

    net8(lo, hi);

    store4(t, hi);      // the four largest
    store4(t + 4, lo);  // the four smallest
}
