// Columns on the 128-bit lane vocabulary of isa.h: four tables a block, lane
// j of each column from table j.  SSE2 (batch/sse2.cpp) and NEON
// (batch/neon.cpp) both run it; their transposes are the same lane moves
// (UNPCK and MOVLH/MOVHL, or ZIP of words and of doublewords).
#ifndef SORTKERNELS_BATCH_QUAD_H
#define SORTKERNELS_BATCH_QUAD_H

#include "batch/columns.h"
#include "paths.h"
#include "single/any.h"
#include "single/records.h"

namespace col {

// The 4x4 transpose: y[j] lane i = x[i] lane j.
VEC_INLINE void transpose(vec::vf &x0, vec::vf &x1, vec::vf &x2, vec::vf &x3) {
    using namespace vec;
    const vf a = lowlanes(x0, x1), b = lowlanes(x2, x3);    // [x00 x10 x01 x11], [x20 x30 x21 x31]
    const vf c = highlanes(x0, x1), d = highlanes(x2, x3);  // [x02 x12 x03 x13], [x22 x32 x23 x33]
    x0 = lowhalves(a, b);
    x1 = highhalves(a, b);
    x2 = lowhalves(c, d);
    x3 = highhalves(c, d);
}

struct quad {
    using v = vec::vf;
    static constexpr std::size_t lanes = 4;
    // Seven wires at a time (columns.h), as on AVX2: sixteen registers.
    static constexpr int live = 7;

    // Comparator (a, b) in every lane, by the single kernels' compare rule:
    // keys and indices exchange under one mask.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        using namespace vec;
        const v m = outoforder(ka, kb);
        xswap(ka, kb, m);
        xswap(ia, ib, m);
    }

    // Records w, w + 1 of the four tables, [v, idx, v, idx] each, become
    // the key and index columns of wires w and w + 1.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        using vec::load2;
        k0 = load2(t, w), i0 = load2(t + n, w), k1 = load2(t + 2 * n, w), i1 = load2(t + 3 * n, w);
        transpose(k0, i0, k1, i1);
    }

    // Records r, r + 1 of each table from the columns of wires a and b.
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        using vec::store2;
        transpose(ka, ia, kb, ib);
        store2(t, r, ka);
        store2(t + n, r, ia);
        store2(t + 2 * n, r, kb);
        store2(t + 3 * n, r, ib);
    }

    // Record w alone of the four tables: [v, idx, 0, 0] each; its columns
    // are the low halves of two and two of them joined.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        using namespace vec;
        const v a = lowlanes(load1(t, w), load1(t + n, w));              // [k0 k1 i0 i1]
        const v b = lowlanes(load1(t + 2 * n, w), load1(t + 3 * n, w));  // [k2 k3 i2 i3]
        k = lowhalves(a, b);
        i = highhalves(a, b);
    }

    // Record r alone of each table from the columns of one wire.
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        using namespace vec;
        const v a = lowlanes(k, i), b = highlanes(k, i);  // [k0 i0 k1 i1], [k2 i2 k3 i3]
        store1(t, r, a);
        store1high(t + n, r, a);
        store1(t + 2 * n, r, b);
        store1high(t + 3 * n, r, b);
    }
};

// A path's batch of tables of n records: whole blocks of four, then the
// rest in pairs where the length has a single kernel, else one by one.
template <int n>
void fourwide(datarec *t, std::size_t count) {
    const std::size_t done = blocks<quad, n>(t, count);
    if constexpr (n == 4 || n == 8 || n == 12)
        sk::pairs<n>(t + done * n, count - done);
    else
        vec::anyn<n>(t + done * n, count - done);
}

}  // namespace col

#endif
