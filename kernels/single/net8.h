// The eight-record network on two lane groups, shared by sort8 and sort12.
#ifndef SORTKERNELS_SINGLE_NET8_H
#define SORTKERNELS_SINGLE_NET8_H

#include "records.h"

namespace vec {

// For ordered keys it leaves the four largest records in hi and the four
// smallest in lo, each descending from lane 0.  G is a lane group, or a pair
// of them from two tables.
template <class G>
VEC_INLINE void net8(G &lo, G &hi) {
    // Lanes 0, 2 of both groups and lanes 1, 3 of both are two sets of four,
    // each sorted by itself in the first three passes.
    cswap(lo, hi);
    regroup(lo, hi);
    cswap(lo, hi);
    hi = swaph(hi);
    cswap(lo, hi);  // middle pair of each set; its extremes meet too, moved only by NaN
    // Every lane of lo against every lane of hi, lo rotated between passes.
    lo = unzip(lo);
    hi = unziprev(hi);
    regroup(lo, hi);
    cswap(lo, hi);
    lo = rot(lo);
    cswap(lo, hi);
    lo = rot(lo);
    cswap(lo, hi);
    lo = rot(lo);
    cswap(lo, hi);
    lo = rot(lo);  // back to the lane order of the first pass
}

}  // namespace vec

#endif
