// Two tables side by side, x one and y the other.  Each operation on a pair
// is that operation on x, then on y, so a network written over pairs runs on
// both tables step by step and the processor overlaps their dependency
// chains, which share no value.
#ifndef SORTKERNELS_SINGLE_PAIR_H
#define SORTKERNELS_SINGLE_PAIR_H

#include "records.h"

namespace vec {

struct recs {
    rec2 x, y;
};
struct grps {
    grp x, y;
};

VEC_INLINE recs swaph(recs p) { return {swaph(p.x), swaph(p.y)}; }
VEC_INLINE recs lowhalves(recs a, recs b) { return {lowhalves(a.x, b.x), lowhalves(a.y, b.y)}; }
VEC_INLINE recs highhalves(recs a, recs b) { return {highhalves(a.x, b.x), highhalves(a.y, b.y)}; }
VEC_INLINE void rcswap(recs &p, recs &q) {
    rcswap(p.x, q.x);
    rcswap(p.y, q.y);
}

VEC_INLINE grps rot(grps g) { return {rot(g.x), rot(g.y)}; }
VEC_INLINE grps swaph(grps g) { return {swaph(g.x), swaph(g.y)}; }
VEC_INLINE grps unzip(grps g) { return {unzip(g.x), unzip(g.y)}; }
VEC_INLINE grps unziprev(grps g) { return {unziprev(g.x), unziprev(g.y)}; }
VEC_INLINE void cswap(grps &lo, grps &hi) {
    cswap(lo.x, hi.x);
    cswap(lo.y, hi.y);
}
VEC_INLINE void regroup(grps &lo, grps &hi) {
    regroup(lo.x, hi.x);
    regroup(lo.y, hi.y);
}

// Two tables, the second n records after the first, as one: a kernel
// written over a table t runs on both, step by step, when t is a two<n>.
template <int n>
struct two {
    datarec *t;
};

template <int n>
VEC_INLINE recs load2(two<n> p, int r) {
    return {load2(p.t, r), load2(p.t + n, r)};
}
template <int n>
VEC_INLINE void store2(two<n> p, int r, recs x) {
    store2(p.t, r, x.x);
    store2(p.t + n, r, x.y);
}
VEC_INLINE grps group(recs x, recs y) { return {group(x.x, y.x), group(x.y, y.y)}; }
template <int n>
VEC_INLINE void store4(two<n> p, int r, grps g) {
    store4(p.t, r, g.x);
    store4(p.t + n, r, g.y);
}

// Whether a pair of tables of n records runs in the vector registers: with
// eight (32-bit x86) a pair of eight-record tables spills; sixteen hold it.
template <int n>
constexpr bool pairsfit = n != 8 || vregs >= 16;

}  // namespace vec

#endif
