// Columns on AVX-512: sixteen tables a block (batch/wide.h), the tail of
// fewer than sixteen in one more block under masks.  This file is the
// vocabulary of wide.h in AVX-512 F.  Built with AVX-512 enabled for
// this file alone; everything in it has internal linkage, so none of its
// code can stand in for a baseline function, and it runs only once the
// dispatch has found AVX-512 F, BW, DQ and VL on the CPU and the OS saving
// the ZMM and mask registers.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

// GCC 12's AVX-512 intrinsics start from an undefined vector (the
// self-initialized __Y of _mm512_undefined_ps), which, once inlined, it warns
// of as a read of an uninitialized value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "batch/split.h"
#include "batch/wide.h"
#include "paths.h"
#include "place.h"

namespace {

// load16, store16, load8, store8, store8high, compiled here with AVX-512.
#include "isa/bytes.h"

struct zmm {
    using f = __m512;
    using mask = __mmask16;

    static VEC_INLINE f row(const datarec *p) { return _mm512_loadu_ps(floatsat(p, 0)); }
    static VEC_INLINE f row(const datarec *p, unsigned lanes) {
        return _mm512_maskz_loadu_ps(static_cast<__mmask16>(lanes), floatsat(p, 0));
    }
    static VEC_INLINE void unrow(datarec *p, f x) { _mm512_storeu_ps(floatsat(p, 0), x); }
    static VEC_INLINE void unrow(datarec *p, f x, unsigned lanes) {
        _mm512_mask_storeu_ps(floatsat(p, 0), static_cast<__mmask16>(lanes), x);
    }

    static VEC_INLINE f quad(const col::four &q) {
        f x = _mm512_castps128_ps512(load16(q.p[0]));
        x = _mm512_insertf32x4(x, load16(q.p[1]), 1);
        x = _mm512_insertf32x4(x, load16(q.p[2]), 2);
        return _mm512_insertf32x4(x, load16(q.p[3]), 3);
    }
    static VEC_INLINE f duo(const col::four &q) {
        f x = _mm512_castps128_ps512(load8(q.p[0]));
        x = _mm512_insertf32x4(x, load8(q.p[1]), 1);
        x = _mm512_insertf32x4(x, load8(q.p[2]), 2);
        return _mm512_insertf32x4(x, load8(q.p[3]), 3);
    }
    static VEC_INLINE void unquad(const col::fourout &q, f x) {
        store16(q.p[0], _mm512_castps512_ps128(x));
        store16(q.p[1], _mm512_extractf32x4_ps(x, 1));
        store16(q.p[2], _mm512_extractf32x4_ps(x, 2));
        store16(q.p[3], _mm512_extractf32x4_ps(x, 3));
    }
    static VEC_INLINE void unduo(const col::fourout &q, f x) {
        store8(q.p[0], _mm512_castps512_ps128(x));
        store8(q.p[1], _mm512_extractf32x4_ps(x, 1));
        store8(q.p[2], _mm512_extractf32x4_ps(x, 2));
        store8(q.p[3], _mm512_extractf32x4_ps(x, 3));
    }
    static VEC_INLINE void unduohigh(const col::fourout &q, f x) {
        store8high(q.p[0], _mm512_castps512_ps128(x));
        store8high(q.p[1], _mm512_extractf32x4_ps(x, 1));
        store8high(q.p[2], _mm512_extractf32x4_ps(x, 2));
        store8high(q.p[3], _mm512_extractf32x4_ps(x, 3));
    }

    static VEC_INLINE f splat(std::uint32_t x) {
        return _mm512_castsi512_ps(_mm512_set1_epi32(static_cast<int>(x)));
    }

    template <int a, int b, int c, int d>
    static VEC_INLINE f groups(f x, f y) {
        return _mm512_shuffle_f32x4(x, y, a | b << 2 | c << 4 | d << 6);
    }
    template <int a, int b, int c, int d>
    static VEC_INLINE f within(f x) {
        return _mm512_permute_ps(x, a | b << 2 | c << 4 | d << 6);
    }
    template <class P>
    static VEC_INLINE f mix(f a, f b) {
        return _mm512_permutex2var_ps(a, picks<P>(std::make_integer_sequence<int, 16>()), b);
    }
    template <class P, int... l>
    static VEC_INLINE __m512i picks(std::integer_sequence<int, l...>) {
        return _mm512_set_epi32(P::at(15 - l)...);  // from lane 15 down
    }
    static VEC_INLINE f ziplo(f a, f b) { return _mm512_unpacklo_ps(a, b); }
    static VEC_INLINE f ziphi(f a, f b) { return _mm512_unpackhi_ps(a, b); }
    static VEC_INLINE f lows(f a, f b) { return _mm512_shuffle_ps(a, b, 0x44); }
    static VEC_INLINE f highs(f a, f b) { return _mm512_shuffle_ps(a, b, 0xEE); }

    // Not less or equal, unordered true, signalling: SSE2's CMPNLEPS.
    static VEC_INLINE mask outoforder(f a, f b) { return _mm512_cmp_ps_mask(a, b, _CMP_NLE_US); }
    static VEC_INLINE f select(mask m, f a, f b) { return _mm512_mask_blend_ps(m, a, b); }
    // MINPS and MAXPS: the second operand on a tie or a NaN, its bits
    // unchanged; invalid for any NaN, as the compare.
    static VEC_INLINE f lesser(f a, f b) { return _mm512_min_ps(a, b); }
    static VEC_INLINE f greater(f a, f b) { return _mm512_max_ps(a, b); }
    static VEC_INLINE f least(f a, f b) {
        return _mm512_castsi512_ps(
            _mm512_min_epi32(_mm512_castps_si512(a), _mm512_castps_si512(b)));
    }
    static VEC_INLINE mask negzeros(f x) {
        return _mm512_mask_cmpeq_epi32_mask(0x5555, _mm512_castps_si512(x),
                                            _mm512_set1_epi32(INT32_MIN));
    }
    // MXCSR's denormals-are-zero (bit 6), under which min and max read a
    // denormal as a zero, and flush-to-zero (bit 15), which should not
    // touch them (they make no result to flush) and is looked at too.
    static VEC_INLINE bool plainfp() { return (_mm_getcsr() & 0x8040u) == 0; }
};

// Whole blocks of sixteen, and a remainder of eight or more under masks,
// here; a remainder of fewer than eight goes to the AVX2 path, which sorts
// a table or a few in a fraction of the time of a block of sixteen.  Above
// sixteen records every remainder goes there: under masks its columns
// would take up to 8 KiB of stack, where the AVX2 path takes under 3.
// Tables of two records sort four a row where they lie, any remainder in
// one more row under a mask.
struct run16 {
    template <int n>
    static void run(datarec *t, std::size_t count) {
        const std::size_t whole = count / 16 * 16, rest = count - whole;
        const bool masked = n == 2 || (n <= 16 && rest >= 8);
        col::sixteen<zmm>::run<n>(t, masked ? count : whole);
        if (!masked) sk::avx2path.sort[n](t + whole * n, rest);
    }
};

#if SORTKERNELS_INSTRUMENTED
// Split arrays: under the address and undefined-behaviour sanitizers Clang
// takes a quarter of an hour over the sixteen lanes' split columns (each of
// their thousand addresses a block checked), so those builds give them to
// the AVX2 path's columns.  The sixteen lanes' logic runs instrumented in
// wide_test, their loads and stores in this path's records.
struct onavx2 {
    template <int n>
    static std::size_t run(const sk::words &w, std::size_t count) {
        return sk::avx2split.sort[n](w, count);
    }
    template <int n>
    static constexpr sk::splitbatch at() {
        return &run<n>;
    }
};
#endif

}  // namespace

// The records here, the split arrays when compiled again as
// split-avx512.cpp.
#if !SORTKERNELS_SPLIT
const sk::sorts sk::avx512path = sk::every<run16>();
#elif SORTKERNELS_INSTRUMENTED
const sk::splits sk::avx512split = sk::bylength<sk::splits, onavx2>();
#else
const sk::splits sk::avx512split = col::splits<col::splitquads<zmm>>();
#endif
