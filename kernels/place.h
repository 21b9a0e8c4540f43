// Where record t[r] lies, as bytes.  The header promises that tables need no
// alignment, so a table is never read or written as datarec or float
// lvalues, which a misaligned address would make undefined: every load and
// store of records goes through this address, by memcpy or by a vector move
// that takes any alignment.
#ifndef SORTKERNELS_PLACE_H
#define SORTKERNELS_PLACE_H

#include <cstddef>
#include <cstdint>

#include "inline.h"
#include "sortkernels.h"

VEC_INLINE unsigned char *place(datarec *t, std::size_t r) {
    return reinterpret_cast<unsigned char *>(t) + r * sizeof(datarec);
}
VEC_INLINE const unsigned char *place(const datarec *t, std::size_t r) {
    return reinterpret_cast<const unsigned char *>(t) + r * sizeof(datarec);
}

// The same address typed as the unaligned vector moves take it (MOVUPS):
// they move its bytes, so it needs no float's alignment.
VEC_INLINE float *floats(unsigned char *p) {
    // cppcheck-suppress invalidPointerCast ; the bytes are moved, never read as floats here
    return reinterpret_cast<float *>(p);
}
VEC_INLINE const float *floats(const unsigned char *p) {
    // cppcheck-suppress invalidPointerCast ; the bytes are moved, never read as floats here
    return reinterpret_cast<const float *>(p);
}
VEC_INLINE float *floatsat(datarec *t, std::size_t r) { return floats(place(t, r)); }
VEC_INLINE const float *floatsat(const datarec *t, std::size_t r) { return floats(place(t, r)); }

// Whether the byte ranges [a, a + an) and [b, b + bn) share a byte.
VEC_INLINE bool overlap(const void *a, std::size_t an, const void *b, std::size_t bn) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + bn && y < x + an;
}

#endif
