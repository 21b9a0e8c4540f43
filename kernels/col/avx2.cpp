// Columns on AVX2: eight tables a block, lane j of each column from table j.
// Built with AVX2 enabled for this file alone; everything in it has internal
// linkage, so none of its code can stand in for a baseline function, and it
// runs only once the dispatch has found AVX2 on the CPU and the OS.
#include <immintrin.h>

#include "columns.h"
#include "paths.h"

namespace {

using v = __m256;

// Two 128-bit halves: [lo | hi].
VEC_INLINE v halves(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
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

    // The records exchange where not(key a <= key b), NaN included
    // (unordered is true): the single kernels' compare rule.
    static VEC_INLINE v exch(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_NLE_UQ); }
    static VEC_INLINE void xswap(v &x, v &y, v m) {
        const v x0 = x;
        x = _mm256_blendv_ps(x, y, m);
        y = _mm256_blendv_ps(y, x0, m);
    }

    // Records w, w + 1 of tables j and j + 4 share x_j, one in each half;
    // the transpose in both halves gives the columns of wires w and w + 1.
    template <int n>
    static VEC_INLINE void load(const datarec *t, v (&k)[n], v (&i)[n]) {
        for (int w = 0; w < n; w += 2) {
            v x[4];
            for (int j = 0; j < 4; ++j)
                x[j] = halves(_mm_loadu_ps(&t[j * n + w].v), _mm_loadu_ps(&t[(j + 4) * n + w].v));
            transpose(x[0], x[1], x[2], x[3]);
            k[w] = x[0], i[w] = x[1], k[w + 1] = x[2], i[w + 1] = x[3];
        }
    }

    // Output positions r, r + 1 from wires out[r], out[r + 1]: after the
    // transpose x_j holds them for table j in its low half, j + 4 in its high.
    template <int n>
    static VEC_INLINE void store(datarec *t, v (&k)[n], v (&i)[n]) {
        for (int r = 0; r < n; r += 2) {
            const int a = wires::net<n>::out[r], b = wires::net<n>::out[r + 1];
            v x[4] = {k[a], i[a], k[b], i[b]};
            transpose(x[0], x[1], x[2], x[3]);
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_ps(&t[j * n + r].v, _mm256_castps256_ps128(x[j]));
                _mm_storeu_ps(&t[(j + 4) * n + r].v, _mm256_extractf128_ps(x[j], 1));
            }
        }
    }
};

// Whole blocks of eight here, then the SSE2 path for the rest.
template <int n>
void run(datarec *t, std::size_t count) {
    const std::size_t done = col::blocks<avx2, n>(t, count);
    sk::sse2path.sort[sk::slot(n)](t + done * n, count - done);
}

}  // namespace

const sk::path sk::avx2path = {"avx2", sk::avx2, {run<4>, run<8>, run<12>}};
