// How the benchmark and its probes reach the library for a table length:
// the entry point, a path of sk::paths, the comparator count of the network
// the paths run.  The lengths themselves are the registry's (lengths in
// tests/support/registry.h), from 2 up.
#ifndef BENCH_REACH_H
#define BENCH_REACH_H

#include <array>
#include <cstddef>

#include "networks.h"
#include "paths.h"
#include "sortkernels.h"

namespace reach {

constexpr unsigned longest = SORTKERNELS_MAXN;
constexpr unsigned shortest = 2;  // shorter tables need no sorting

// The count tables of n records at t through the entry point, on the path
// this process chose.
inline void batch(datarec *t, unsigned n, std::size_t count) { sortkernels_sort(t, n, count); }

// The same through path p alone.
inline void onpath(const sk::path &p, datarec *t, unsigned n, std::size_t count) {
    p.sort(n)(t, count);
}

struct comps {
    template <int n>
    static constexpr int at() {
        return networks::ncomps<n>;
    }
};

// Comparators of the network of n records in networks.h, which every path
// runs.
constexpr int comparators(unsigned n) {
    return sk::bylength<std::array<int, longest + 1>, comps>()[n];
}

}  // namespace reach

#endif
