// Everything on a kernel's path is forced inline: a compare-exchange left out
// of line passes its vectors through memory and makes a kernel several times
// slower.  VEC_LAMBDA does the same for a lambda, after its parameters.
// VEC_NOINLINE keeps a function out of line, a frame of its own; it comes
// first in a declaration, where MSVC's attribute must stand.
#ifndef SORTKERNELS_INLINE_H
#define SORTKERNELS_INLINE_H

#if defined(_MSC_VER) && !defined(__clang__)
#define VEC_INLINE __forceinline
#define VEC_LAMBDA [[msvc::forceinline]]
#define VEC_NOINLINE [[msvc::noinline]]
#else
#define VEC_INLINE inline __attribute__((always_inline))
#define VEC_LAMBDA __attribute__((always_inline))
#define VEC_NOINLINE __attribute__((noinline))
#endif

// The longest length whose network is unrolled into straight-line code, so
// that its columns live in registers.  Longer ones run as a loop over their
// comparator list: the same results, slower, in a fraction of the code and
// of the compile time (the CMake option SORTKERNELS_UNROLL; the mutant
// runner builds with a short one).
#ifndef SORTKERNELS_UNROLL
#define SORTKERNELS_UNROLL 32
#endif

#endif
