// The stable order beyond the networks: rows longer than SORTKERNELS_MAXN,
// one at a time (stable/long.cpp), and the segments of one array
// (stable/segments.cpp), whose short ones go to a path's table of rows.
#ifndef SORTKERNELS_STABLE_LONG_H
#define SORTKERNELS_STABLE_LONG_H

#include <cstddef>
#include <type_traits>

#include "paths.h"

namespace stable {

// Calls f with the size s as a constant for the common sizes, so that each
// element's copy is one move, and as itself otherwise.
template <class F>
inline void bysize(std::size_t s, F f) {
    switch (s) {
    case 1: return f(std::integral_constant<std::size_t, 1>());
    case 2: return f(std::integral_constant<std::size_t, 2>());
    case 4: return f(std::integral_constant<std::size_t, 4>());
    case 8: return f(std::integral_constant<std::size_t, 8>());
    default: return f(s);
    }
}

// One row of n keys of one type, and what goes out of it: the sorted keys
// (keys_out may be keys), the positions (8 bytes each with pos64, else 4),
// and values of vsize bytes each moved as the keys move (values_out may be
// values).  Any output may be null.
struct longrow {
    const void *keys;
    void *keys_out;
    void *pos_out;
    bool pos64;
    const void *values;
    void *values_out;
    std::size_t vsize;
    std::size_t n;
    unsigned flags;
};

// The scratch bytes that sortrow needs for a row of n keys of the type and
// values of vsize bytes; 0 if a size_t does not count them.
std::size_t rowscratch(int type, std::size_t n, std::size_t vsize);

// Rows longer than SORTKERNELS_MAXN and of at most this many keys of ksize
// bytes are sorted in blocks of SORTKERNELS_MAXN, the last perhaps shorter,
// by a path's table, many blocks a call, and the blocks merged; longer rows
// by the bytes of their ranks, which take two passes for 16-bit keys and
// four or eight for the others.  Measured, the merges cost less up to about
// 80 keys of 16 bits and 150 of the others.
constexpr std::size_t mergemost(std::size_t ksize) { return ksize == 2 ? 64 : 128; }

// Sorts one row of any length, its scratch at least rowscratch bytes from
// malloc.
void sortrow(int type, const longrow &row, void *scratch);

// A row's blocks as their sorts left them: the keys of its whole blocks of
// SORTKERNELS_MAXN one after another and each one's position in its block
// (4 bytes), then those of its last, shorter block, if any.
struct sortedblocks {
    const unsigned char *keys, *pos, *lastkeys, *lastpos;
};

// Sorts one row of at most mergemost keys whose blocks are sorted; scratch
// as for sortrow.
void mergerow(int type, const longrow &row, const sortedblocks &blocks, void *scratch);

// sortkernels_stable for rows longer than SORTKERNELS_MAXN, the arguments
// checked, the blocks of rows to merge sorted by table: 0, or
// SORTKERNELS_ENOMEM with nothing written.
int longrows(const sk::stables &table, int type, const void *keys, void *keys_out, void *pos_out,
             std::size_t n, std::size_t count, unsigned flags);

// count rows of n keys each, n no more than mergemost, as segments.
int rows(const sk::stables &table, int type, const void *keys, void *keys_out, void *pos_out,
         std::size_t n, std::size_t count, unsigned flags);

// sortkernels_segments, its segments of 2 to SORTKERNELS_MAXN keys, and the
// blocks of those to merge, sorted by the rows of table.
int segments(const sk::stables &table, int type, const void *keys, void *keys_out, void *pos_out,
             const void *values, void *values_out, std::size_t vsize, std::size_t len,
             const void *offsets, std::size_t nseg, unsigned flags);

}  // namespace stable

#endif
