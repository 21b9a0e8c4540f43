// Columns on the 128-bit lane vocabulary of isa.h: four tables a block, lane
// j of each column from table j.  SSE2 (col/sse2.cpp) and NEON (col/neon.cpp)
// both run it; their transposes are the same eight lane moves (UNPCK and
// MOVLH/MOVHL, or ZIP of words and of doublewords).
#ifndef SORTKERNELS_COL_QUAD_H
#define SORTKERNELS_COL_QUAD_H

#include "columns.h"
#include "moves.h"
#include "paths.h"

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

    // Comparator (a, b) in every lane, by the single kernels' compare rule:
    // keys and indices exchange under one mask.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        using namespace vec;
        const v m = exch(ka, kb);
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
};

// A path's batch of tables of n records: whole blocks of four, then the
// rest in pairs.
template <int n>
void quads(datarec *t, std::size_t count) {
    const std::size_t done = blocks<quad, n>(t, count);
    sk::pairs<n>(t + done * n, count - done);
}

}  // namespace col

#endif
