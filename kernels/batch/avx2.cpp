// Columns on AVX2: eight tables a block, lane j of each column from table j.
// Built with AVX2 enabled for this file alone; everything in it has internal
// linkage, so none of its code can stand in for a baseline function, and it
// runs only once the dispatch has found AVX2 on the CPU and the OS.
#include <immintrin.h>

#include <cstring>

#include "batch/columns.h"
#include "paths.h"
#include "place.h"

namespace {

using v = __m256;

// Two 128-bit halves: [lo | hi].
VEC_INLINE v halves(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Two records at r, at any alignment (place.h).
VEC_INLINE __m128 load2(const datarec *r) { return _mm_loadu_ps(floatsat(r, 0)); }
VEC_INLINE void store2(datarec *r, __m128 x) { _mm_storeu_ps(floatsat(r, 0), x); }

// The low half of x to two records at lo, the high half to two at hi.
VEC_INLINE void store2x2(datarec *lo, datarec *hi, v x) {
    store2(lo, _mm256_castps256_ps128(x));
    store2(hi, _mm256_extractf128_ps(x, 1));
}

// One record as [v, idx, 0, 0]; the low or the high 64 bits of x to one.
// Its 8 bytes pass through a double by memcpy: one 64-bit move.
VEC_INLINE __m128 load1(const datarec *r) {
    double d;
    std::memcpy(&d, place(r, 0), sizeof d);
    return _mm_castpd_ps(_mm_load_sd(&d));
}
VEC_INLINE void store1(datarec *r, __m128 x) {
    double d;
    _mm_store_sd(&d, _mm_castps_pd(x));
    std::memcpy(place(r, 0), &d, sizeof d);
}
VEC_INLINE void store1high(datarec *r, __m128 x) {
    double d;
    _mm_storeh_pd(&d, _mm_castps_pd(x));
    std::memcpy(place(r, 0), &d, sizeof d);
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

    // Records w, w + 1 of tables j and j + 4 share one vector, one in each
    // half; the transpose in both halves gives the columns of wires w, w + 1.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        const datarec *r = t + w;
        k0 = halves(load2(r), load2(r + 4 * n));
        i0 = halves(load2(r + n), load2(r + 5 * n));
        k1 = halves(load2(r + 2 * n), load2(r + 6 * n));
        i1 = halves(load2(r + 3 * n), load2(r + 7 * n));
        transpose(k0, i0, k1, i1);
    }

    // Records r, r + 1 of each table from the columns of wires a and b:
    // after the transpose the j-th vector holds them for table j in its low
    // half and for table j + 4 in its high half.
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        transpose(ka, ia, kb, ib);
        datarec *o = t + r;
        store2x2(o, o + 4 * n, ka);
        store2x2(o + n, o + 5 * n, ia);
        store2x2(o + 2 * n, o + 6 * n, kb);
        store2x2(o + 3 * n, o + 7 * n, ib);
    }

    // Record w alone of tables j and j + 4 in one vector, a half each, as
    // [v, idx, 0, 0]; two and two of them joined give its columns.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        const datarec *r = t + w;
        const v x0 = halves(load1(r), load1(r + 4 * n)),
                x1 = halves(load1(r + n), load1(r + 5 * n));
        const v x2 = halves(load1(r + 2 * n), load1(r + 6 * n));
        const v x3 = halves(load1(r + 3 * n), load1(r + 7 * n));
        const v a = _mm256_unpacklo_ps(x0, x1),
                b = _mm256_unpacklo_ps(x2, x3);  // [k0 k1 i0 i1], [k2 k3 i2 i3]
        k = _mm256_shuffle_ps(a, b, 0x44);       // [k0 k1 k2 k3]
        i = _mm256_shuffle_ps(a, b, 0xEE);       // [i0 i1 i2 i3]
    }

    // Record r alone of each table from the columns of one wire.
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        const v a = _mm256_unpacklo_ps(k, i),
                b = _mm256_unpackhi_ps(k, i);  // [k0 i0 k1 i1], [k2 i2 k3 i3]
        const __m128 alo = _mm256_castps256_ps128(a), ahi = _mm256_extractf128_ps(a, 1);
        const __m128 blo = _mm256_castps256_ps128(b), bhi = _mm256_extractf128_ps(b, 1);
        datarec *o = t + r;
        store1(o, alo), store1high(o + n, alo), store1(o + 2 * n, blo), store1high(o + 3 * n, blo);
        store1(o + 4 * n, ahi), store1high(o + 5 * n, ahi);
        store1(o + 6 * n, bhi), store1high(o + 7 * n, bhi);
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

const sk::sorts sk::avx2path = sk::every<run8>();
