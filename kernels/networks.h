// Every network as data: the one source for every path that runs a network
// as a list of comparators, and for the tests' model and proof.  A wire is
// named by the input position whose record starts on it.  Comparator (a, b)
// exchanges the records on wires a and b when not(key a <= key b), so a NaN
// always exchanges and equal keys never do; then output position k takes the
// record on wire out[k].  In the networks of the single kernels (4, 8, 12)
// each line is one layer of the kernel: its comparators touch distinct wires
// and run side by side in the lanes of one compare-exchange.
#ifndef SORTKERNELS_NETWORKS_H
#define SORTKERNELS_NETWORKS_H

#include <type_traits>

namespace networks {

struct comparator {
    int a, b;
};

template <int n>
struct net;

// clang-format off
template <>
struct net<4> {
    static constexpr comparator comps[] = {
        {0, 2}, {1, 3},
        {0, 1}, {2, 3},
        {0, 3}, {2, 1},  // (0, 3) moves only a NaN
    };
    static constexpr int out[] = {3, 1, 2, 0};
};

template <>
struct net<8> {
    static constexpr comparator comps[] = {
        // lanes 0, 2 of both groups and lanes 1, 3 of both: two sorts of four
        {0, 2}, {1, 3}, {4, 6}, {5, 7},
        {6, 2}, {7, 3}, {4, 0}, {5, 1},
        {6, 0}, {7, 1}, {4, 2}, {5, 3},
        // every record of one set against every record of the other
        {3, 2}, {1, 0}, {7, 6}, {5, 4},
        {5, 2}, {3, 0}, {1, 6}, {7, 4},
        {7, 2}, {5, 0}, {3, 6}, {1, 4},
        {1, 2}, {7, 0}, {5, 6}, {3, 4},
    };
    static constexpr int out[] = {2, 0, 6, 4, 3, 1, 7, 5};
};

template <>
struct net<12> {
    static constexpr comparator comps[] = {
        // records 8..11 against every one of 0..3: the smaller keys to 8..11
        {8, 0}, {9, 1}, {10, 2}, {11, 3},
        {8, 3}, {9, 0}, {10, 1}, {11, 2},
        {8, 2}, {9, 3}, {10, 0}, {11, 1},
        {8, 1}, {9, 2}, {10, 3}, {11, 0},
        // the eight-record network on 8..11 and 4..7
        {8, 4}, {9, 5}, {10, 6}, {11, 7},
        {6, 4}, {7, 5}, {10, 8}, {11, 9},
        {6, 8}, {7, 9}, {10, 4}, {11, 5},
        {5, 4}, {9, 8}, {7, 6}, {11, 10},
        {11, 4}, {5, 8}, {9, 6}, {7, 10},
        {7, 4}, {11, 8}, {5, 6}, {9, 10},
        {9, 4}, {7, 8}, {11, 6}, {5, 10},
        // and on the four largest of that and 0..3
        {4, 1}, {8, 2}, {6, 3}, {10, 0},
        {3, 1}, {0, 2}, {6, 4}, {10, 8},
        {3, 4}, {0, 8}, {6, 1}, {10, 2},
        {2, 1}, {8, 4}, {0, 3}, {10, 6},
        {10, 1}, {2, 4}, {8, 3}, {0, 6},
        {0, 1}, {10, 4}, {2, 3}, {8, 6},
        {8, 1}, {0, 4}, {10, 3}, {2, 6},
    };
    static constexpr int out[] = {1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11};
};
// clang-format on

template <class T, int k>
constexpr int length(const T (&)[k]) {
    return k;
}

template <int n>
constexpr int ncomps = length(net<n>::comps);

// Whether the library has a network of n records.
template <int n, class = void>
struct known : std::false_type {};
template <int n>
struct known<n, std::void_t<decltype(net<n>::comps)>> : std::true_type {};

// The wire whose record goes to output position k: out[k] where the entry
// lists an output order, else k (a network from the literature, whose
// comparators leave the largest key on the lowest wire).
template <int n, class = void>
struct hasout : std::false_type {};
template <int n>
struct hasout<n, std::void_t<decltype(net<n>::out)>> : std::true_type {};

template <int n>
constexpr int outwire(int k) {
    if constexpr (hasout<n>::value)
        return net<n>::out[k];
    else
        return k;
}

}  // namespace networks

#endif
