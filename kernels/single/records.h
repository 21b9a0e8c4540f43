// Records on vectors: two records side by side, lane groups of four records
// with keys and indices apart, and the compare-exchanges on both, written in
// the lane vocabulary of isa.h alone.
#ifndef SORTKERNELS_SINGLE_RECORDS_H
#define SORTKERNELS_SINGLE_RECORDS_H

#include "isa.h"

namespace vec {

// Two records side by side: [v, idx, v, idx].
using rec2 = vf;

// Four records with keys and indices apart; lane j of idxs is the index of
// the key in lane j of keys.  Every lane move is applied to both vectors.
struct grp {
    vf keys;
    vf idxs;
};

VEC_INLINE grp rot(grp g) { return {rot(g.keys), rot(g.idxs)}; }
VEC_INLINE grp swaph(grp g) { return {swaph(g.keys), swaph(g.idxs)}; }
VEC_INLINE grp unzip(grp g) { return {unzip(g.keys), unzip(g.idxs)}; }
VEC_INLINE grp unziprev(grp g) { return {unziprev(g.keys), unziprev(g.idxs)}; }

// Exchanges x and y in the lanes where m is all ones.
VEC_INLINE void xswap(vf &x, vf &y, vf m) {
    const vf d = vand(vxor(x, y), m);
    x = vxor(x, d);
    y = vxor(y, d);
}

// Record-wise compare-exchange of two record pairs: record k of p against
// record k of q, p keeping the smaller key.  Each key is spread over its
// record's two lanes before the compare, so the mask comes out whole for
// both and no index is ever compared (an index's bits would read as a
// denormal or a NaN and raise a flag).  Clang, which takes a vector compare
// to raise nothing, would merge the two spreads into one of the mask and
// compare the indices again; opaque hides one spread from it.
VEC_INLINE void rcswap(rec2 &p, rec2 &q) { xswap(p, q, outoforder(opaque(spread(p)), spread(q))); }

// Lane-wise compare-exchange of two groups: lo keeps the smaller key of each
// lane, hi the larger, and the indices follow under the same mask.
VEC_INLINE void cswap(grp &lo, grp &hi) {
    const vf m = outoforder(lo.keys, hi.keys);
    xswap(lo.keys, hi.keys, m);
    xswap(lo.idxs, hi.idxs, m);
}

// lo = [hi2, hi3, lo2, lo3], hi = [hi0, hi1, lo0, lo1].
VEC_INLINE void regroup(grp &lo, grp &hi) {
    const grp l = lo, h = hi;
    lo = {highhalves(h.keys, l.keys), highhalves(h.idxs, l.idxs)};
    hi = {lowhalves(h.keys, l.keys), lowhalves(h.idxs, l.idxs)};
}

// Group of the records a, b in x and c, d in y: lanes 0..3 hold a, b, c, d.
VEC_INLINE grp group(rec2 x, rec2 y) {
    const vf xs = unzip(x), ys = unzip(y);
    return {lowhalves(xs, ys), highhalves(xs, ys)};
}

// Lane j of g to record t[r + j].
VEC_INLINE void store4(datarec *t, int r, grp g) {
    store2(t, r, lowlanes(g.keys, g.idxs));
    store2(t, r + 2, highlanes(g.keys, g.idxs));
}

}  // namespace vec

#endif
