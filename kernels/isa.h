// The lane vocabulary of the single kernels for the CPU being built for: one
// header per instruction set, each naming the same operations on a vector of
// four 32-bit lanes; the moves that are permutations, in isa/moves.h, once
// for all of them.  A vector is drawn [a, b, c, d], lane 0 first; lane 0 is
// the lowest-addressed word of a load.  A CPU with none of them takes the
// portable build (batch/scalar.cpp), which needs no vocabulary.
#ifndef SORTKERNELS_ISA_H
#define SORTKERNELS_ISA_H

#include "inline.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include "isa/sse2.h"
#elif (defined(__aarch64__) && !defined(__AARCH64EB__)) || defined(_M_ARM64)
#include "isa/neon.h"
#else
// cppcheck-suppress preprocessorErrorDirective ; it knows no compiler's predefined macros
#error "no lane vocabulary for this CPU"
#endif

#include "isa/moves.h"

#endif
