// Columns on AVX2: eight tables a block, lane j of each column from table j.
// Built with AVX2 enabled for this file alone; everything in it has internal
// linkage, so none of its code can stand in for a baseline function, and it
// runs only once the dispatch has found AVX2 on the CPU and the OS.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "batch/columns.h"
#include "batch/split.h"
#include "paths.h"
#include "place.h"

namespace {

using v = __m256;

// Two 128-bit halves: [lo | hi].
VEC_INLINE v halves(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// load16, store16, load8, store8, store8high, compiled here with AVX2.
#include "isa/bytes.h"

// The low half of x to the 16 bytes at lo, the high half to those at hi.
VEC_INLINE void store16x2(unsigned char *lo, unsigned char *hi, v x) {
    store16(lo, _mm256_castps256_ps128(x));
    store16(hi, _mm256_extractf128_ps(x, 1));
}

// Within each 128-bit half, the 4x4 transpose: y[j] lane i = x[i] lane j.
VEC_INLINE void transpose(v &x0, v &x1, v &x2, v &x3) {
    const v a = _mm256_unpacklo_ps(x0, x1), b = _mm256_unpacklo_ps(x2, x3);
    const v c = _mm256_unpackhi_ps(x0, x1), d = _mm256_unpackhi_ps(x2, x3);
    x0 = _mm256_shuffle_ps(a, b, 0x44);  // low halves of a and b: [a0 a1 b0 b1]
    x1 = _mm256_shuffle_ps(a, b, 0xEE);  // high halves: [a2 a3 b2 b3]
    x2 = _mm256_shuffle_ps(c, d, 0x44);
    x3 = _mm256_shuffle_ps(c, d, 0xEE);
}

struct avx2 {
    using v = ::v;
    static constexpr std::size_t lanes = 8;
    // Comparators run in an order that works on seven wires at a time
    // (columns.h): their fourteen columns and the exchange's two
    // temporaries fill the sixteen registers.
    static constexpr int live = 7;

    // Comparator (a, b) in every lane: the records stay where key a <= key
    // b and exchange elsewhere, a NaN always (unordered compares false), the
    // single kernels' rule.  The compare is the signalling one, as SSE2's
    // CMPNLEPS: a NaN key, quiet or not, raises invalid on every path alike.
    // Keys and indices alike take one blend a column under that mask: five
    // instructions a comparator, and on a Zen 5 faster at every length than
    // exchanging the keys by XOR.  GCC and Clang get the compare and the
    // selects as vector operations, since GCC 12 compiles the blend
    // intrinsic to a select on the mask's sign, one more instruction to test
    // that sign before each blend.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
#if defined(_MSC_VER) && !defined(__clang__)
        const v m = _mm256_cmp_ps(ka, kb, _CMP_NLE_US);
        const v k = ka, i = ia;
        ka = _mm256_blendv_ps(ka, kb, m), kb = _mm256_blendv_ps(kb, k, m);
        ia = _mm256_blendv_ps(ia, ib, m), ib = _mm256_blendv_ps(ib, i, m);
#else
        const v a = ka, b = kb, i = ia, j = ib;
        const auto keep = a <= b;  // all ones where the records stay
        ka = keep ? a : b, kb = keep ? b : a;
        ia = keep ? i : j, ib = keep ? j : i;
#endif
    }

    // Four words of each table, at p + j * stride for table j, as the
    // columns a (the first word) .. d: those of tables j and j + 4 share one
    // vector, one in each half, and the transpose in both halves gives the
    // columns.  Two records' keys and indices, or four wires' keys or
    // indices of split arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick4(const unsigned char *p, v &a, v &b, v &c, v &d) {
        const auto at = [p](std::size_t j) VEC_LAMBDA { return load16(p + j * stride); };
        a = halves(at(0), at(4));
        b = halves(at(1), at(5));
        c = halves(at(2), at(6));
        d = halves(at(3), at(7));
        transpose(a, b, c, d);
    }

    // The columns back as four words of each table: after the transpose
    // the j-th vector holds them for table j in its low half and for table
    // j + 4 in its high half.
    template <std::size_t stride>
    static VEC_INLINE void put4(unsigned char *p, v a, v b, v c, v d) {
        transpose(a, b, c, d);
        store16x2(p, p + 4 * stride, a);
        store16x2(p + stride, p + 5 * stride, b);
        store16x2(p + 2 * stride, p + 6 * stride, c);
        store16x2(p + 3 * stride, p + 7 * stride, d);
    }

    // Records w, w + 1 of each table, and back.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        pick4<n * sizeof(datarec)>(place(t, w), k0, i0, k1, i1);
    }
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        put4<n * sizeof(datarec)>(place(t, r), ka, ia, kb, ib);
    }

    // Two words of each table, at p + j * stride for table j, as the
    // columns a (the first word) and b: tables j and j + 4 in one vector, a
    // half each, as [a, b, 0, 0]; two and two of them joined.  A lone
    // record's key and index, or two wires' keys or indices of split arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick2(const unsigned char *p, v &a, v &b) {
        const auto at = [p](std::size_t j) VEC_LAMBDA { return load8(p + j * stride); };
        const v x0 = halves(at(0), at(4)), x1 = halves(at(1), at(5));
        const v x2 = halves(at(2), at(6)), x3 = halves(at(3), at(7));
        const v c = _mm256_unpacklo_ps(x0, x1),
                d = _mm256_unpacklo_ps(x2, x3);  // [a0 a1 b0 b1], [a2 a3 b2 b3]
        a = _mm256_shuffle_ps(c, d, 0x44);       // [a0 a1 a2 a3]
        b = _mm256_shuffle_ps(c, d, 0xEE);       // [b0 b1 b2 b3]
    }

    // The columns a and b back as two words of each table.
    template <std::size_t stride>
    static VEC_INLINE void put2(unsigned char *p, v a, v b) {
        const v c = _mm256_unpacklo_ps(a, b),
                d = _mm256_unpackhi_ps(a, b);  // [a0 b0 a1 b1], [a2 b2 a3 b3]
        const __m128 clo = _mm256_castps256_ps128(c), chi = _mm256_extractf128_ps(c, 1);
        const __m128 dlo = _mm256_castps256_ps128(d), dhi = _mm256_extractf128_ps(d, 1);
        store8(p, clo), store8high(p + stride, clo);
        store8(p + 2 * stride, dlo), store8high(p + 3 * stride, dlo);
        store8(p + 4 * stride, chi), store8high(p + 5 * stride, chi);
        store8(p + 6 * stride, dhi), store8high(p + 7 * stride, dhi);
    }

    // Record w alone of each table, and back.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        pick2<n * sizeof(datarec)>(place(t, w), k, i);
    }
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        put2<n * sizeof(datarec)>(place(t, r), k, i);
    }

    // x in every lane: the positions of an argsort.
    static VEC_INLINE v splat(std::uint32_t x) {
        return _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(x)));
    }
};

// Whole blocks of eight here, then the SSE2 path for the rest.
struct run8 {
    template <int n>
    static void run(datarec *t, std::size_t count) {
        const std::size_t done = col::blocks<avx2, n>(t, count);
        sk::sse2path.sort[n](t + done * n, count - done);
    }
};

}  // namespace

// The records here, the split arrays when compiled again as split-avx2.cpp.
#if SORTKERNELS_SPLIT
const sk::splits sk::avx2split = col::splits<::avx2>();
#else
const sk::sorts sk::avx2path = sk::every<run8>();
#endif
