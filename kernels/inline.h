// Everything on a kernel's path is forced inline: a compare-exchange left out
// of line passes its vectors through memory and makes a kernel several times
// slower.  VEC_LAMBDA does the same for a lambda, after its parameters.
#ifndef SORTKERNELS_INLINE_H
#define SORTKERNELS_INLINE_H

#if defined(_MSC_VER) && !defined(__clang__)
#define VEC_INLINE __forceinline
#define VEC_LAMBDA [[msvc::forceinline]]
#else
#define VEC_INLINE inline __attribute__((always_inline))
#define VEC_LAMBDA __attribute__((always_inline))
#endif

#endif
