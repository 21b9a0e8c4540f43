// The vector vocabulary of the kernels: one compare rule, the lane
// permutations, the half moves and the compare-exchanges, all on 128-bit
// SSE/SSE2 vectors of four 32-bit lanes.  A vector is drawn [a, b, c, d],
// lane 0 first; lane 0 is the lowest-addressed word of a load.
//
// Everything here is forced inline: a compare-exchange left out of line
// passes its lane groups through memory and makes a kernel several times
// slower.
#ifndef SORTKERNELS_VECOPS_H
#define SORTKERNELS_VECOPS_H

#include <emmintrin.h>

#include "sortkernels.h"

#if defined(_MSC_VER) && !defined(__clang__)
#define VEC_INLINE __forceinline
#else
#define VEC_INLINE inline __attribute__((always_inline))
#endif

namespace vec {

// Two records side by side: [v, idx, v, idx].
using rec2 = __m128;

// Four records with keys and indices apart; lane j of idxs is the index of
// the key in lane j of keys.  Every lane move is applied to both vectors.
struct grp {
    __m128 keys;
    __m128 idxs;
};

// The compare rule, and the one place that fixes descending order: a lane is
// exchanged when not(a <= b), i.e. when a > b or either is a NaN.  Equal keys,
// +0.0 against -0.0 among them, are never exchanged.
VEC_INLINE __m128 exch(__m128 a, __m128 b) { return _mm_cmpnle_ps(a, b); }

// Lane permutation: result lane i is lane s_i of x.
template <int s0, int s1, int s2, int s3>
VEC_INLINE __m128 perm(__m128 x) {
    constexpr int sel = s0 | s1 << 2 | s2 << 4 | s3 << 6;
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), sel));
}

// clang-format off
//                                     lanes from
VEC_INLINE __m128 rot(__m128 x) { return perm<3, 0, 1, 2>(x); }     // up one, 3 to 0
VEC_INLINE __m128 swaph(__m128 x) { return perm<2, 3, 0, 1>(x); }   // halves exchanged
VEC_INLINE __m128 split(__m128 x) { return perm<0, 2, 1, 3>(x); }   // [v, idx, v, idx] to [v, v, idx, idx]
VEC_INLINE __m128 splitr(__m128 x) { return perm<2, 0, 3, 1>(x); }  // split, each half reversed
VEC_INLINE __m128 spread(__m128 x) { return perm<0, 0, 2, 2>(x); }  // key lanes over their records
// clang-format on

VEC_INLINE grp rot(grp g) { return {rot(g.keys), rot(g.idxs)}; }
VEC_INLINE grp swaph(grp g) { return {swaph(g.keys), swaph(g.idxs)}; }
VEC_INLINE grp split(grp g) { return {split(g.keys), split(g.idxs)}; }
VEC_INLINE grp splitr(grp g) { return {splitr(g.keys), splitr(g.idxs)}; }

// [a0, a1, b0, b1]
VEC_INLINE __m128 lowhalves(__m128 a, __m128 b) { return _mm_movelh_ps(a, b); }
// [a2, a3, b2, b3]
VEC_INLINE __m128 highhalves(__m128 a, __m128 b) { return _mm_movehl_ps(b, a); }

// Exchanges x and y in the lanes where m is all ones.
VEC_INLINE void xswap(__m128 &x, __m128 &y, __m128 m) {
    const __m128 d = _mm_and_ps(_mm_xor_ps(x, y), m);
    x = _mm_xor_ps(x, d);
    y = _mm_xor_ps(y, d);
}

// Record-wise compare-exchange of two record pairs: record k of p against
// record k of q, p keeping the smaller key.  The compare also runs on the
// index lanes; spread drops those results.
VEC_INLINE void rcswap(rec2 &p, rec2 &q) { xswap(p, q, spread(exch(p, q))); }

// Lane-wise compare-exchange of two groups: lo keeps the smaller key of each
// lane, hi the larger, and the indices follow under the same mask.
VEC_INLINE void cswap(grp &lo, grp &hi) {
    const __m128 m = exch(lo.keys, hi.keys);
    xswap(lo.keys, hi.keys, m);
    xswap(lo.idxs, hi.idxs, m);
}

// lo = [hi2, hi3, lo2, lo3], hi = [hi0, hi1, lo0, lo1].
VEC_INLINE void regroup(grp &lo, grp &hi) {
    const grp l = lo, h = hi;
    lo = {highhalves(h.keys, l.keys), highhalves(h.idxs, l.idxs)};
    hi = {lowhalves(h.keys, l.keys), lowhalves(h.idxs, l.idxs)};
}

// Records t[r], t[r+1] as one vector; no alignment needed.
VEC_INLINE rec2 load2(const datarec *t, int r) { return _mm_loadu_ps(&t[r].v); }
VEC_INLINE void store2(datarec *t, int r, rec2 x) { _mm_storeu_ps(&t[r].v, x); }

// Group of the records a, b in x and c, d in y: lanes 0..3 hold a, b, c, d.
VEC_INLINE grp group(rec2 x, rec2 y) {
    const __m128 xs = split(x), ys = split(y);
    return {lowhalves(xs, ys), highhalves(xs, ys)};
}

// Lane j of g to record t[r + j].
VEC_INLINE void store4(datarec *t, int r, grp g) {
    store2(t, r, _mm_unpacklo_ps(g.keys, g.idxs));
    store2(t, r + 2, _mm_unpackhi_ps(g.keys, g.idxs));
}

// Two tables side by side, x one and y the other.  Each operation on a pair
// is that operation on x, then on y, so a network written over pairs runs on
// both tables step by step and the processor overlaps their dependency
// chains, which share no value.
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
VEC_INLINE grps split(grps g) { return {split(g.x), split(g.y)}; }
VEC_INLINE grps splitr(grps g) { return {splitr(g.x), splitr(g.y)}; }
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

// The eight-record network.  For ordered keys it leaves the four largest
// records in hi and the four smallest in lo, each descending from lane 0.
// G is a lane group, or a pair of them from two tables.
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
    lo = split(lo);
    hi = splitr(hi);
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
