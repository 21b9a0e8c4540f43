// The moves of any 16 or 8 bytes on x86, at any alignment (place.h): the
// unaligned 128-bit move, and 8 bytes through a double by memcpy, which
// compilers make one 64-bit move to or from memory (MOVQ, MOVLPS, MOVHPS).
// Included inside a namespace, after <emmintrin.h>, <cstring> and place.h:
// isa/sse2.h's vec, and the anonymous one of each x86 path built with flags
// of its own, so that the path's copy, compiled with its flags, has internal
// linkage and can stand in for no baseline function.  So no include guard.

// The 16 bytes at p as one vector; x to them.
VEC_INLINE __m128 load16(const unsigned char *p) { return _mm_loadu_ps(floats(p)); }
VEC_INLINE void store16(unsigned char *p, __m128 x) { _mm_storeu_ps(floats(p), x); }

// The 8 bytes at p as [a, b, 0, 0]; the low half, or the high half, of x to
// the 8 at p.
VEC_INLINE __m128 load8(const unsigned char *p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_castpd_ps(_mm_load_sd(&d));
}
VEC_INLINE void store8(unsigned char *p, __m128 x) {
    double d;
    _mm_store_sd(&d, _mm_castps_pd(x));
    std::memcpy(p, &d, sizeof d);
}
VEC_INLINE void store8high(unsigned char *p, __m128 x) {
    double d;
    _mm_storeh_pd(&d, _mm_castps_pd(x));
    std::memcpy(p, &d, sizeof d);
}
