// The table lengths the benchmark runs and how it reaches the library for
// each: the entry point, a path of sk::paths, the network's comparator
// count.  Every row of the benchmark and every probe takes its lengths from
// here: every length from 2 to SORTKERNELS_MAXN that has a network.
#ifndef BENCH_LENGTHS_H
#define BENCH_LENGTHS_H

#include <array>
#include <cstddef>
#include <utility>

#include "networks.h"
#include "paths.h"
#include "sortkernels.h"

namespace lengths {

constexpr unsigned longest = SORTKERNELS_MAXN;

template <int... n>
constexpr std::size_t known(std::integer_sequence<int, n...>) {
    return (std::size_t{0} + ... + (n >= 2 && networks::known<n>::value ? 1 : 0));
}
constexpr std::size_t count = known(std::make_integer_sequence<int, longest + 1>());

template <int... n>
constexpr std::array<unsigned, count> list(std::integer_sequence<int, n...>) {
    std::array<unsigned, count> out{};
    std::size_t k = 0;
    ((n >= 2 && networks::known<n>::value ? (out[k++] = n, 0) : 0), ...);
    return out;
}

// Every length the benchmark runs, shortest first.
constexpr std::array<unsigned, count> all = list(std::make_integer_sequence<int, longest + 1>());

// The count tables of n records at t through the entry point, on the path
// this process chose.
inline void batch(datarec *t, unsigned n, std::size_t count) { sortkernels_sort(t, n, count); }

// The same through path p alone.
inline void onpath(const sk::path &p, datarec *t, unsigned n, std::size_t count) {
    p.sort(n)(t, count);
}

template <int n>
constexpr int comps() {
    if constexpr (networks::known<n>::value)
        return networks::ncomps<n>;
    else
        return 0;
}
template <int... n>
constexpr std::array<int, longest + 1> comptable(std::integer_sequence<int, n...>) {
    return {{comps<n>()...}};
}

// Comparators of the network of n records, which every path runs.
constexpr int comparators(unsigned n) {
    return comptable(std::make_integer_sequence<int, longest + 1>())[n];
}

}  // namespace lengths

#endif
