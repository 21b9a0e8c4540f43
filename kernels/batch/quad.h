// Columns on the 128-bit lane vocabulary of isa.h: four tables a block, lane
// j of each column from table j.  SSE2 (batch/sse2.cpp) and NEON
// (batch/neon.cpp) both run it; their transposes are the same lane moves
// (UNPCK and MOVLH/MOVHL, or ZIP of words and of doublewords).
#ifndef SORTKERNELS_BATCH_QUAD_H
#define SORTKERNELS_BATCH_QUAD_H

#include <cstddef>
#include <cstdint>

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

    // Four words of each table, at p + j * stride for table j, as the
    // columns a (the first word) .. d: one vector a table, transposed.  Two
    // records' keys and indices, or four wires' keys or indices of split
    // arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick4(const unsigned char *p, v &a, v &b, v &c, v &d) {
        using vec::load16;
        a = load16(p), b = load16(p + stride), c = load16(p + 2 * stride),
        d = load16(p + 3 * stride);
        transpose(a, b, c, d);
    }
    template <std::size_t stride>
    static VEC_INLINE void put4(unsigned char *p, v a, v b, v c, v d) {
        using vec::store16;
        transpose(a, b, c, d);
        store16(p, a);
        store16(p + stride, b);
        store16(p + 2 * stride, c);
        store16(p + 3 * stride, d);
    }

    // Records w, w + 1 of the four tables, and back.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        pick4<n * sizeof(datarec)>(place(t, w), k0, i0, k1, i1);
    }
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        put4<n * sizeof(datarec)>(place(t, r), ka, ia, kb, ib);
    }

    // Two words of each table, at p + j * stride for table j, as the
    // columns a (the first word) and b: [a, b, 0, 0] each, the low halves of
    // two and two of them joined.  A lone record's key and index, or two
    // wires' keys or indices of split arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick2(const unsigned char *p, v &a, v &b) {
        using namespace vec;
        const v c = lowlanes(load8(p), load8(p + stride));                   // [a0 a1 b0 b1]
        const v d = lowlanes(load8(p + 2 * stride), load8(p + 3 * stride));  // [a2 a3 b2 b3]
        a = lowhalves(c, d);
        b = highhalves(c, d);
    }

    // The columns a and b back as two words of each table.
    template <std::size_t stride>
    static VEC_INLINE void put2(unsigned char *p, v a, v b) {
        using namespace vec;
        const v c = lowlanes(a, b), d = highlanes(a, b);  // [a0 b0 a1 b1], [a2 b2 a3 b3]
        store8(p, c);
        store8high(p + stride, c);
        store8(p + 2 * stride, d);
        store8high(p + 3 * stride, d);
    }

    // Record w alone of the four tables, and back.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        pick2<n * sizeof(datarec)>(place(t, w), k, i);
    }
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        put2<n * sizeof(datarec)>(place(t, r), k, i);
    }

    static VEC_INLINE v splat(std::uint32_t x) { return vec::splat(x); }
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
