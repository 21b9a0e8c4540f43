/* Branch-free sorting networks for small tables of key-index records: single
 * kernels for 4, 8 or 12 records, batches of tables of any length up to 32,
 * and separate key and index arrays; SSE2 (and AVX2 for batches) on x86,
 * NEON on arm64, plain C++ on any other CPU.
 *
 * Each kernel sorts, in place, the records at t[0] .. t[n-1] into descending
 * order of the key v; every idx travels with its key, so the output is a
 * permutation of the input records, bit for bit.
 *
 *  - Equal keys: the order among them is the network's, not the input's (the
 *    sorts are not stable), but it is fixed: the same input always gives the
 *    same output.  +0.0 and -0.0 compare equal.
 *  - NaN: a comparator that meets a NaN key exchanges its two records, so a
 *    table holding a NaN comes out permuted but not sorted.
 *  - Any bit patterns are accepted in v and idx; idx never affects the order.
 *  - No alignment is required; exactly the n records are read and written,
 *    nothing outside them.  The kernels keep no state and are thread-safe.
 *  - Stack: every entry point but sortkernels_sort_arrays,
 *    sortkernels_stable and sortkernels_segments needs under 8 KiB of it (on
 *    x86-64 under 6 KiB), sortkernels_sort_arrays 4.5 KiB more, for its
 *    block of records, and the other two under 11 KiB, for their stretch of
 *    rows.  So all run on a thread with the least stack POSIX threads allow
 *    (16 KiB).  Rows longer than SORTKERNELS_MAXN take their scratch from
 *    the heap (malloc) instead.
 *  - The same input gives the same output bytes on every CPU and build.
 *  - On x86 the processor must have SSE2; arm64 always has NEON.  On any
 *    other CPU, or built with the CMake option SORTKERNELS_PORTABLE (then
 *    SORTKERNELS_PORTABLE is 1 in sortkernels_config.h), the kernels are
 *    plain C++.  Denormal keys compare by value as long as the caller leaves
 *    flush-to-zero and denormals-are-zero off (the default).
 *  - Floating-point state: the kernels neither depend on nor change the
 *    rounding mode, the exception masks, the flags already set or FTZ/DAZ.
 *    They raise two flags, and only for keys: invalid-operation for a NaN
 *    key (the compare is a signalling one), and denormal-operand for a
 *    denormal key (on x86, while denormals-are-zero is off; on arm64 input
 *    denormal, only under flush-to-zero).  Where the caller has unmasked
 *    one of them, as with feenableexcept(FE_INVALID), such a key traps.  No
 *    index is ever compared, so an index raises nothing, whatever its bits.
 *
 * Valid C and C++; the kernels have C linkage, and the library needs no C++
 * runtime, so a C program links it with its C compiler.  The version and the
 * build (static or shared) come from the generated sortkernels_config.h.
 */
#ifndef SORTKERNELS_H
#define SORTKERNELS_H

#include <stddef.h>
#include <stdint.h>

#include "sortkernels_config.h"

/* Marks the entry points of a shared library, which on ELF platforms hides
 * every other symbol.  A Windows DLL exports those listed in
 * sortkernels.def, and a static library exports nothing: neither needs a
 * mark. */
#if SORTKERNELS_SHARED && defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)
#define SORTKERNELS_API __attribute__((visibility("default")))
#else
#define SORTKERNELS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One record: the key, then its index; 8 bytes, no padding. */
typedef struct datarec {
    float v;
    uint32_t idx;
} datarec;

/* Sorts t[0..3] into descending key order; reads and writes only those four
 * records.  Four equal keys from positions 0, 1, 2, 3 come out in the order
 * of positions 3, 1, 2, 0. */
SORTKERNELS_API void sort4(datarec *t);
/* Sorts t[0..7] into descending key order; reads and writes only those eight
 * records.  Eight equal keys from positions 0 .. 7 come out in the order of
 * positions 2, 0, 6, 4, 3, 1, 7, 5. */
SORTKERNELS_API void sort8(datarec *t);
/* Sorts t[0..11] into descending key order; reads and writes only those
 * twelve records.  Twelve equal keys from positions 0 .. 11 come out in the
 * order of positions 1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11. */
SORTKERNELS_API void sort12(datarec *t);

/* Batches of count consecutive tables (count may be 0), each table left
 * exactly as the single kernel leaves it, bit for bit, whichever path runs;
 * faster than a loop.  Tables are sorted side by side in the lanes of the
 * widest vectors the CPU and the OS support, chosen at the first call. */
/* Sorts t[4k..4k+3] for each k < count, as sort4 does. */
SORTKERNELS_API void sort4n(datarec *t, size_t count);
/* Sorts t[8k..8k+7] for each k < count, as sort8 does. */
SORTKERNELS_API void sort8n(datarec *t, size_t count);
/* Sorts t[12k..12k+11] for each k < count, as sort12 does. */
SORTKERNELS_API void sort12n(datarec *t, size_t count);

/* Tables of any length up to this many records go through sortkernels_sort
 * and sortkernels_sort_arrays. */
#define SORTKERNELS_MAXN 32
/* What sortkernels_sort and sortkernels_sort_arrays return for input they
 * refuse; they then read and write nothing.  0 means done. */
#define SORTKERNELS_EINVAL 1
/* What sortkernels_stable and sortkernels_segments return when the heap
 * has not the scratch that rows longer than SORTKERNELS_MAXN need; they
 * then write nothing. */
#define SORTKERNELS_ENOMEM 2

/* Sorts t[k*n .. k*n + n-1] for each k < count, in place, into descending
 * key order, each table by the one network of its length: for n = 4, 8, 12
 * exactly as sort4n, sort8n, sort12n leave it; for every other n the
 * smallest known sorting network.  Returns 0.
 *  - n > SORTKERNELS_MAXN (whatever count is), or more records than a
 *    size_t counts in bytes, n * count with n = 0 counted as 1 (so count >
 *    SIZE_MAX / sizeof(datarec) is refused for every n): returns
 *    SORTKERNELS_EINVAL and reads and writes nothing.
 *  - Otherwise n = 0 or 1, or count = 0: nothing to do, returns 0; t may be
 *    NULL.
 * Exactly the n * count records are read and written; no alignment is
 * needed.  Runs the path that sortkernels_target() names. */
SORTKERNELS_API int sortkernels_sort(datarec *t, size_t n, size_t count);

/* Flags of sortkernels_sort_arrays. */
/* Ascending order: each table written in the exact reverse of the order the
 * descending sort gives it, keys and indices alike. */
#define SORTKERNELS_ASCENDING 1u

/* Sorts count tables of n records held as separate row-major arrays: the
 * keys of table k are keys[k*n .. k*n + n-1], its indices idx[k*n ..].
 * The results are bit for bit those that sortkernels_sort leaves in records
 * built from the same keys and indices (then reversed, with
 * SORTKERNELS_ASCENDING).
 *  - idx NULL: the indices are each key's position in its table, 0 .. n-1
 *    (an argsort).
 *  - keys_out NULL: no keys are written; idx_out NULL: no indices are
 *    written.  One of them must be given.
 *  - keys_out may be keys and idx_out may be idx (in place); otherwise an
 *    output must not overlap any input or the other output.
 * Returns 0, or SORTKERNELS_EINVAL, writing nothing, for the lengths and
 * sizes that sortkernels_sort refuses, for keys NULL or both outputs NULL
 * when there is work to do, for unknown flags and for overlapping outputs.
 * Otherwise n = 0 or count = 0 does nothing and returns 0; for n = 1 the
 * outputs receive their inputs. */
SORTKERNELS_API int sortkernels_sort_arrays(const float *keys, const uint32_t *idx, float *keys_out,
                                            uint32_t *idx_out, size_t n, size_t count,
                                            unsigned flags);

/* Key types of sortkernels_stable: what keys and keys_out hold. */
#define SORTKERNELS_F32 1 /* float */
#define SORTKERNELS_F64 2 /* double */
#define SORTKERNELS_I16 3 /* int16_t */
#define SORTKERNELS_U16 4 /* uint16_t */
#define SORTKERNELS_I32 5 /* int32_t */
#define SORTKERNELS_U32 6 /* uint32_t */
#define SORTKERNELS_I64 7 /* int64_t */
#define SORTKERNELS_U64 8 /* uint64_t */

/* A flag of sortkernels_stable: pos_out holds uint64_t, not uint32_t. */
#define SORTKERNELS_POS64 2u

/* Sorts count rows of n keys of the given type, n any length, row k being
 * keys[k*n .. k*n + n-1], in the stable order: keys from largest to smallest (smallest
 * to largest with SORTKERNELS_ASCENDING), equal keys in their order in the
 * row, NaN keys last in both directions, in their order in the row; -0.0
 * and +0.0 are equal keys.  That order is unique: ascending it is numpy's
 * sort and argsort with kind="stable" along the rows.
 *  - keys_out receives the sorted keys, bit for bit (a NaN's payload and the
 *    sign of a zero survive); it may be keys itself.  NULL: not written.
 *  - pos_out receives, for each place of each row, the position in its row
 *    (0 .. n-1) of the key that went there: an argsort.  uint32_t, or
 *    uint64_t with SORTKERNELS_POS64.  NULL: not written.
 *  - Neither needs any alignment; each output but keys_out == keys must not
 *    overlap keys or the other output.
 *  - Rows of up to SORTKERNELS_MAXN keys go through the networks, on the
 *    stack.  Rows of up to 128 keys (64 of 16 bits) are cut into blocks of
 *    SORTKERNELS_MAXN that go through the networks many at a time, and
 *    merged, in scratch from the heap of at most 85 KiB; a longer row is
 *    sorted alone, in scratch from the heap of at most 40 bytes a key of
 *    the row.  Either is held for the call.
 * Returns 0, or SORTKERNELS_EINVAL, writing nothing, for an unknown type or
 * flag, more keys or positions than a size_t counts in bytes, n * count
 * with n = 0 counted as 1, 32-bit positions of rows longer than 2^32, keys
 * NULL or both outputs NULL when there is work to do, and overlapping
 * outputs; SORTKERNELS_ENOMEM, writing nothing, where the scratch is not to
 * be had.  Otherwise n = 0 or count = 0 does nothing and returns 0.  Every
 * path gives the same bytes; no floating-point flag is raised, the keys
 * being compared as integers. */
SORTKERNELS_API int sortkernels_stable(int type, const void *keys, void *keys_out, void *pos_out,
                                       size_t n, size_t count, unsigned flags);

/* A flag of sortkernels_segments: offsets holds uint64_t, not uint32_t. */
#define SORTKERNELS_OFFSETS64 4u

/* Sorts each segment of one array of len keys of the given type in the
 * stable order of sortkernels_stable: segment s is keys[offsets[s] ..
 * offsets[s+1] - 1], for s < nseg, the nseg + 1 offsets ascending (a CSR
 * matrix's indptr); they are uint32_t, or uint64_t with
 * SORTKERNELS_OFFSETS64, and need no alignment.
 *  - keys_out receives each segment's sorted keys, pos_out (as in
 *    sortkernels_stable, with SORTKERNELS_POS64) each key's position in its
 *    segment, values_out the elements of valuesize bytes of values (len of
 *    them) in the order of the keys: values_out[offsets[s] + j] =
 *    values[offsets[s] + pos].  Each is written at offsets[0] ..
 *    offsets[nseg] - 1 alone, NULL: not written; values NULL unless
 *    values_out is given.
 *  - keys_out may be keys, values_out values (in place); otherwise no
 *    output may overlap an input (offsets too) or another output.
 *  - Segments of up to SORTKERNELS_MAXN keys go through the batch networks
 *    many at a time, grouped by length; longer ones as sortkernels_stable
 *    sorts a long row, those to be merged (up to 128 keys, 64 of 16 bits)
 *    many at a time too.  Scratch from the heap, held for the call: 56 KiB,
 *    with values_out the larger of 16 KiB and 32 * valuesize bytes more;
 *    with segments to merge, 28 KiB and 128 times the larger of the key's
 *    size and valuesize more; or, if more, for the longest segment of m
 *    keys past those, m * (32 + the larger of the key's size and valuesize)
 *    bytes.
 * Returns 0, or SORTKERNELS_EINVAL, writing nothing, for an unknown type or
 * flag, more keys, positions or values than a size_t counts in bytes, nseg
 * + 1 offsets more than it counts, an offset below the one before it or
 * above len, 32-bit positions of a segment longer than 2^32, keys or
 * offsets NULL or no output when there is a segment, values NULL or
 * valuesize 0 with values_out, and overlaps; SORTKERNELS_ENOMEM, writing
 * nothing, where the scratch is not to be had.  Otherwise nseg = 0 does
 * nothing and returns 0.  Every path gives the same bytes. */
SORTKERNELS_API int sortkernels_segments(int type, const void *keys, void *keys_out, void *pos_out,
                                         const void *values, void *values_out, size_t valuesize,
                                         size_t len, const void *offsets, size_t nseg,
                                         unsigned flags);

/* The path the batch entry points take in this process: on x86 "avx512"
 * (sixteen tables a vector), "avx2" (eight) or "sse2" (four), on arm64
 * "neon" (four), in the portable build "scalar" (one).  Chosen once, at the
 * first call of any of them that takes a path (sortkernels_sort on one
 * table of 4, 8 or 12 records takes none: it runs the single kernel, as
 * every path would), as the best the CPU and the OS support; the
 * environment variable SORTKERNELS_TARGET, read then (so also as the
 * process itself has set it before that call), caps it at the path it
 * names (for reproducing and comparing paths).  An unknown name, or one
 * above what the CPU supports, gives the best supported path.
 * Thread-safe. */
SORTKERNELS_API const char *sortkernels_target(void);

#ifdef __cplusplus
}
#endif

/* static_assert from C++11, _Static_assert from C11; older C and C++ go
 * without the layout checks. */
#if defined(__cplusplus) && \
    (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define SORTKERNELS_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SORTKERNELS_ASSERT(c, m) _Static_assert(c, m)
#endif

#ifdef SORTKERNELS_ASSERT
SORTKERNELS_ASSERT(sizeof(float) == 4, "float must be 32 bits");
SORTKERNELS_ASSERT(sizeof(datarec) == 8, "datarec must be 8 bytes");
SORTKERNELS_ASSERT(offsetof(datarec, v) == 0, "v must come first");
SORTKERNELS_ASSERT(offsetof(datarec, idx) == 4, "idx must follow v");
#undef SORTKERNELS_ASSERT
#endif

#endif
