// The lane vocabulary on NEON (AArch64, little-endian): 128-bit vectors of
// four 32-bit lanes, the same operations as isa/sse2.h lane for lane.
#ifndef SORTKERNELS_ISA_NEON_H
#define SORTKERNELS_ISA_NEON_H

#include <arm_neon.h>

#include <cstdint>

#include "place.h"
#include "sortkernels.h"

namespace vec {

using vf = float32x4_t;

// AArch64 has 32 vector registers.
constexpr int vregs = 32;

// The compare rule, and the one place that fixes descending order: a lane is
// exchanged when not(a <= b), i.e. when a > b or either is a NaN.  Equal keys,
// +0.0 against -0.0 among them, are never exchanged.  NEON has no "not less
// or equal" compare; the not folds into the AND of the exchange (BIC).  The
// compare signals: a NaN raises the invalid flag.
VEC_INLINE vf outoforder(vf a, vf b) { return vreinterpretq_f32_u32(vmvnq_u32(vcleq_f32(a, b))); }
// x itself, hidden from the optimizer (an empty asm), so that it moves no
// operation across: see rcswap in single/records.h.
VEC_INLINE vf opaque(vf x) {
#if defined(__GNUC__)
    __asm__("" : "+w"(x));
#endif
    return x;
}

// The same rule on lane 0 alone, its mask in every lane: the vector compare
// of lane 0 spread over all four, so that the other lanes (indices) raise
// no flag.  A scalar compare would do, but compilers may make it a quiet
// one (Clang does), and then a NaN key raises nothing here.  Clang would
// also compare the whole vectors and spread the result instead: one spread
// is hidden from it.
VEC_INLINE vf outoforder0(vf a, vf b) {
    return outoforder(opaque(vdupq_laneq_f32(a, 0)), vdupq_laneq_f32(b, 0));
}

// Lane permutation: result lane i is lane s_i of x.  GCC and Clang pick the
// instructions for the constant pattern (EXT, ZIP, UZP, TRN, REV) and merge
// consecutive permutations; MSVC gets a byte table lookup.
template <int s0, int s1, int s2, int s3>
VEC_INLINE vf perm(vf x) {
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
    return __builtin_shufflevector(x, x, s0, s1, s2, s3);
#elif defined(__GNUC__)
    return __builtin_shuffle(x, uint32x4_t{s0, s1, s2, s3});
#else
    // Result byte 4i + b is byte 4 s_i + b of x.
    constexpr int s[] = {s0, s1, s2, s3};
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(4 * s[i / 4] + i % 4);
    return vreinterpretq_f32_u8(vqtbl1q_u8(vreinterpretq_u8_f32(x), vld1q_u8(bytes)));
#endif
}

// The halves as 64-bit lanes: ZIP1 and ZIP2 of doublewords.
VEC_INLINE uint64x2_t dw(vf x) { return vreinterpretq_u64_f32(x); }
// [a0, a1, b0, b1]
VEC_INLINE vf lowhalves(vf a, vf b) { return vreinterpretq_f32_u64(vzip1q_u64(dw(a), dw(b))); }
// [a2, a3, b2, b3]
VEC_INLINE vf highhalves(vf a, vf b) { return vreinterpretq_f32_u64(vzip2q_u64(dw(a), dw(b))); }
// [a0, b0, a1, b1]
VEC_INLINE vf lowlanes(vf a, vf b) { return vzip1q_f32(a, b); }
// [a2, b2, a3, b3]
VEC_INLINE vf highlanes(vf a, vf b) { return vzip2q_f32(a, b); }

VEC_INLINE vf vand(vf a, vf b) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
}
VEC_INLINE vf vxor(vf a, vf b) {
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
}

// The 16 bytes at p as one vector, lane 0 from the lowest address; no
// alignment needed (moved as bytes, the same bits as four words).
VEC_INLINE vf load16(const unsigned char *p) { return vreinterpretq_f32_u8(vld1q_u8(p)); }
VEC_INLINE void store16(unsigned char *p, vf x) { vst1q_u8(p, vreinterpretq_u8_f32(x)); }
// The 8 bytes at p as [a, b, 0, 0]; the low half, or the high half, of x to
// the 8 at p.
VEC_INLINE vf load8(const unsigned char *p) {
    return vcombine_f32(vreinterpret_f32_u8(vld1_u8(p)), vdup_n_f32(0));
}
VEC_INLINE void store8(unsigned char *p, vf x) { vst1_u8(p, vreinterpret_u8_f32(vget_low_f32(x))); }
VEC_INLINE void store8high(unsigned char *p, vf x) {
    vst1_u8(p, vreinterpret_u8_f32(vget_high_f32(x)));
}
// x in every lane.
VEC_INLINE vf splat(std::uint32_t x) { return vreinterpretq_f32_u32(vdupq_n_u32(x)); }

}  // namespace vec

#endif
