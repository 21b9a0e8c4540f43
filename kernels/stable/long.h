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

// Sorts one row of any length, its scratch at least rowscratch bytes from
// malloc.
void sortrow(int type, const longrow &row, void *scratch);

// sortkernels_stable for rows longer than SORTKERNELS_MAXN, the arguments
// checked: 0, or SORTKERNELS_ENOMEM with nothing written.
int longrows(int type, const void *keys, void *keys_out, void *pos_out, std::size_t n,
             std::size_t count, unsigned flags);

// sortkernels_segments, its segments of 2 to SORTKERNELS_MAXN keys sorted by
// the rows of table.
int segments(const sk::stables &table, int type, const void *keys, void *keys_out, void *pos_out,
             const void *values, void *values_out, std::size_t vsize, std::size_t len,
             const void *offsets, std::size_t nseg, unsigned flags);

}  // namespace stable

#endif
