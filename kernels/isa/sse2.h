// The lane vocabulary on SSE2: 128-bit vectors of four 32-bit lanes.
#ifndef SORTKERNELS_ISA_SSE2_H
#define SORTKERNELS_ISA_SSE2_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "place.h"
#include "sortkernels.h"

namespace vec {

using vf = __m128;

// Vector registers the compiler can allocate: 16 in 64-bit mode, 8 in 32-bit.
#if defined(__x86_64__) || defined(_M_X64)
constexpr int vregs = 16;
#else
constexpr int vregs = 8;
#endif

// The compare rule, and the one place that fixes descending order: a lane is
// exchanged when not(a <= b), i.e. when a > b or either is a NaN.  Equal keys,
// +0.0 against -0.0 among them, are never exchanged.  The compare signals: a
// NaN raises the invalid flag.
VEC_INLINE vf outoforder(vf a, vf b) { return _mm_cmpnle_ps(a, b); }
// The same rule on lane 0 alone; lane 0 holds the mask, the other lanes
// what a held (any.h takes lane 0 alone).
VEC_INLINE vf outoforder0(vf a, vf b) { return _mm_cmpnle_ss(a, b); }

// Lane permutation: result lane i is lane s_i of x.
template <int s0, int s1, int s2, int s3>
VEC_INLINE vf perm(vf x) {
    constexpr int sel = s0 | s1 << 2 | s2 << 4 | s3 << 6;
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(x), sel));
}

// [a0, a1, b0, b1]
VEC_INLINE vf lowhalves(vf a, vf b) { return _mm_movelh_ps(a, b); }
// [a2, a3, b2, b3]
VEC_INLINE vf highhalves(vf a, vf b) { return _mm_movehl_ps(b, a); }
// [a0, b0, a1, b1]
VEC_INLINE vf lowlanes(vf a, vf b) { return _mm_unpacklo_ps(a, b); }
// [a2, b2, a3, b3]
VEC_INLINE vf highlanes(vf a, vf b) { return _mm_unpackhi_ps(a, b); }

// x itself, hidden from the optimizer (an empty asm), so that it moves no
// operation across: see rcswap in single/records.h.
VEC_INLINE vf opaque(vf x) {
#if defined(__GNUC__)
    __asm__("" : "+x"(x));
#endif
    return x;
}

VEC_INLINE vf vand(vf a, vf b) { return _mm_and_ps(a, b); }
VEC_INLINE vf vxor(vf a, vf b) { return _mm_xor_ps(a, b); }

// load16, store16, load8, store8, store8high.
#include "isa/bytes.h"

// x in every lane.
VEC_INLINE vf splat(std::uint32_t x) {
    return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(x)));
}

}  // namespace vec

#endif
