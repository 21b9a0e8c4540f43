// Columns of sixteen tables on a vocabulary V of sixteen 32-bit lanes: the
// AVX-512 intrinsics (batch/avx512.cpp) or plain C++ (the tests'
// tests/support/lanes16.h), so that the transposes, the masks and the tails
// below run on any CPU in the tests, and only V needs the hardware.
//
// A vector is four groups of four lanes, [g0 | g1 | g2 | g3], group g being
// lanes 4g .. 4g + 3 (the 16 bytes at byte 16g of a row).  Lane j of a
// column holds table j, so a vector that takes group g from table c + 4g
// ("tables c, c + 4, c + 8, c + 12") is one step of the transpose away from
// columns.  V names:
//   f, mask                   the vector; one bit a lane (bit j: lane j)
//   quad(four), quad(some)    group g: the 16 bytes at p[g], two records
//   duo(four), duo(some)      group g: the 8 bytes at p[g], one record, then
//                             two zero lanes
//   unquad, unduo, unduohigh  group g, or its low or its high 8 bytes, to p[g]
//   ziplo(a, b), ziphi(a, b)  in each group: [a0 b0 a1 b1], [a2 b2 a3 b3]
//   lows(a, b), highs(a, b)   in each group: [a0 a1 b0 b1], [a2 a3 b2 b3]
//   outoforder(a, b)          the lanes where not(a <= b), NaN included;
//                             a signalling compare, so a NaN raises invalid
//   select(m, a, b)           b in the lanes of m, a in the others
// A some is a four of which only the groups of live are there: the others
// are neither read nor written, and load as zeros.
#ifndef SORTKERNELS_BATCH_WIDE_H
#define SORTKERNELS_BATCH_WIDE_H

#include <cstddef>

#include "batch/columns.h"
#include "inline.h"
#include "sortkernels.h"

namespace col {

// Four places, one for each group of a vector.
struct four {
    datarec *p[4];
};
struct some {
    datarec *p[4];
    unsigned live;  // bit g: p[g] is there
};

// The last tables of a batch, fewer than sixteen: those at t, tables of them.
struct part {
    datarec *t;
    unsigned tables;
};

template <class V>
struct sixteen {
    using v = typename V::f;
    static constexpr std::size_t lanes = 16;

    // Comparator (a, b) in every lane: where not(key a <= key b) both the
    // keys and the indices exchange, by the mask of that one compare.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        const typename V::mask m = V::outoforder(ka, kb);
        const v k = ka, i = ia;
        ka = V::select(m, ka, kb);
        kb = V::select(m, kb, k);
        ia = V::select(m, ia, ib);
        ib = V::select(m, ib, i);
    }

    // Record r of tables c, c + 4, c + 8, c + 12 of a whole block, or of a
    // tail, where the tables past its end are not there.
    template <int n>
    static VEC_INLINE four at(datarec *t, int r, int c) {
        return {{t + c * n + r, t + (c + 4) * n + r, t + (c + 8) * n + r, t + (c + 12) * n + r}};
    }
    template <int n>
    static VEC_INLINE some at(part q, int r, int c) {
        some s{};
        for (int g = 0; g < 4; ++g) {
            const unsigned j = static_cast<unsigned>(c + 4 * g);
            const bool live = j < q.tables;
            s.p[g] = live ? q.t + j * n + r : q.t;
            s.live |= static_cast<unsigned>(live) << g;
        }
        return s;
    }

    // Within each group, the 4x4 transpose: y[j] lane i = x[i] lane j.
    static VEC_INLINE void transpose(v &x0, v &x1, v &x2, v &x3) {
        const v a = V::ziplo(x0, x1), b = V::ziplo(x2, x3);  // [x00 x10 x01 x11], [x20 x30 x21 x31]
        const v c = V::ziphi(x0, x1), d = V::ziphi(x2, x3);  // [x02 x12 x03 x13], [x22 x32 x23 x33]
        x0 = V::lows(a, b);
        x1 = V::highs(a, b);
        x2 = V::lows(c, d);
        x3 = V::highs(c, d);
    }

    // Records w, w + 1 of tables c + 4g in group g of x[c]; the transpose
    // in every group gives the columns of wires w and w + 1.
    template <int n, class T>
    static VEC_INLINE void in(T t, int w, v &k0, v &i0, v &k1, v &i1) {
        k0 = V::quad(at<n>(t, w, 0));
        i0 = V::quad(at<n>(t, w, 1));
        k1 = V::quad(at<n>(t, w, 2));
        i1 = V::quad(at<n>(t, w, 3));
        transpose(k0, i0, k1, i1);
    }

    // Records r, r + 1 of each table from the columns of wires a and b: the
    // transpose gives back group g of vector c for table c + 4g.
    template <int n, class T>
    static VEC_INLINE void out(T t, int r, v ka, v ia, v kb, v ib) {
        transpose(ka, ia, kb, ib);
        V::unquad(at<n>(t, r, 0), ka);
        V::unquad(at<n>(t, r, 1), ia);
        V::unquad(at<n>(t, r, 2), kb);
        V::unquad(at<n>(t, r, 3), ib);
    }

    // Record w alone of tables c + 4g, [v, idx, 0, 0] in group g; two and
    // two of them zipped give its columns.
    template <int n, class T>
    static VEC_INLINE void in1(T t, int w, v &k, v &i) {
        const v a = V::ziplo(V::duo(at<n>(t, w, 0)), V::duo(at<n>(t, w, 1)));  // [k0 k1 i0 i1]
        const v b = V::ziplo(V::duo(at<n>(t, w, 2)), V::duo(at<n>(t, w, 3)));  // [k2 k3 i2 i3]
        k = V::lows(a, b);
        i = V::highs(a, b);
    }

    // Record r alone of each table from the columns of one wire: group g of
    // a holds tables 4g and 4g + 1, of b tables 4g + 2 and 4g + 3.
    template <int n, class T>
    static VEC_INLINE void out1(T t, int r, v k, v i) {
        const v a = V::ziplo(k, i), b = V::ziphi(k, i);  // [k0 i0 k1 i1], [k2 i2 k3 i3]
        V::unduo(at<n>(t, r, 0), a);
        V::unduohigh(at<n>(t, r, 1), a);
        V::unduo(at<n>(t, r, 2), b);
        V::unduohigh(at<n>(t, r, 3), b);
    }

    // Whole blocks of sixteen, then the tail in one block of its own,
    // through the same comparators in the same order.
    template <int n>
    static void run(datarec *t, std::size_t count) {
        const std::size_t done = blocks<sixteen, n>(t, count);
        if (count > done)
            looped<sixteen, n>(part{t + done * n, static_cast<unsigned>(count - done)});
    }
};

}  // namespace col

#endif
