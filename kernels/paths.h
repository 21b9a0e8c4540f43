// The ways to sort many tables.  A path sorts count consecutive tables of n
// records, each exactly as the single kernel of that size leaves it; the
// batch entry points run the path chosen once for this process.
#ifndef SORTKERNELS_PATHS_H
#define SORTKERNELS_PATHS_H

#include <cstddef>

#include "sortkernels.h"

namespace sk {

using batch = void (*)(datarec *t, std::size_t count);

// CPU features a path may need.
constexpr unsigned avx2 = 1u << 0;

struct path {
    const char *name;  // as sortkernels_target() returns it
    unsigned needs;    // features the CPU and the OS must support
    batch sort[3];     // tables of 4, 8, 12 records
};

constexpr int slot(int n) { return n / 4 - 1; }

// Two tables at a time through the single kernel's network, step by step;
// an odd table at the end alone (sort4.cpp, sort8.cpp, sort12.cpp; in the
// portable build one table after another, col/scalar.cpp).
template <int n>
void pairs(datarec *t, std::size_t count);
template <>
void pairs<4>(datarec *t, std::size_t count);
template <>
void pairs<8>(datarec *t, std::size_t count);
template <>
void pairs<12>(datarec *t, std::size_t count);

// The column paths (col/): blocks of tables side by side in the lanes, what
// is left to a narrower block and then to the pairs.  Each build has those
// of its CPU: avx2 and sse2 on x86, neon on arm64, scalar in the portable
// build (one table a block).
extern const path sse2path;
extern const path avx2path;
extern const path neonpath;
extern const path scalarpath;

// This build's paths, best first; the last needs no feature.
extern const path *const paths[];
extern const std::size_t npaths;

// The features of this CPU and OS.
unsigned features();

// The best of the paths that the features allow, no better than the one
// named cap; cap null or naming no path caps nothing.
const path &choose(const char *cap, unsigned have);

// The path of this process: chosen at the first call, capped by the
// environment variable SORTKERNELS_TARGET, the same ever after.
const path &current();

}  // namespace sk

#endif
