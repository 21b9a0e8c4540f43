// What a user would otherwise write or link to sort one table of n records
// into descending key order, one function per length from a table:
// bylength<m>[n] is method m on tables of n records, n up to
// reach::longest.
#ifndef BENCH_METHODS_H
#define BENCH_METHODS_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "reach.h"
#include "sortkernels.h"

#ifdef SORTKERNELS_HWY
#include <hwy/contrib/sort/vqsort.h>
#endif

namespace methods {

using sortfn = void (*)(datarec *);

// std::sort with a comparator on the key, descending.
struct stdsort {
    template <unsigned n>
    static void sort(datarec *t) {
        std::sort(t, t + n, [](const datarec &a, const datarec &b) { return a.v > b.v; });
    }
};

// Straight insertion, as library sorts finish tiny ranges.
struct insertion {
    template <unsigned n>
    static void sort(datarec *t) {
        for (unsigned i = 1; i < n; ++i) {
            const datarec r = t[i];
            unsigned j = i;
            for (; j > 0 && t[j - 1].v < r.v; --j) t[j] = t[j - 1];
            t[j] = r;
        }
    }
};

#ifdef SORTKERNELS_HWY
// Highway's vectorised quicksort on 64-bit words: the key bits made
// order-preserving as an unsigned number (sign bit flipped for a positive
// key, every bit for a negative one) in the high half, the index in the low
// half.  Sorting the words descending sorts the records by key.
inline std::uint64_t pack(const datarec &r) {
    std::uint32_t k;
    std::memcpy(&k, &r.v, sizeof k);
    k ^= (0u - (k >> 31)) | 0x80000000u;
    return std::uint64_t{k} << 32 | r.idx;
}

inline datarec unpack(std::uint64_t w) {
    std::uint32_t k = static_cast<std::uint32_t>(w >> 32);
    k ^= (0u - (~k >> 31)) | 0x80000000u;
    datarec r;
    std::memcpy(&r.v, &k, sizeof k);
    r.idx = static_cast<std::uint32_t>(w);
    return r;
}

inline const hwy::Sorter &sorter() {
    static const hwy::Sorter s;
    return s;
}

struct vqsort {
    template <unsigned n>
    static void sort(datarec *t) {
        std::uint64_t w[n > 0 ? n : 1];
        for (unsigned i = 0; i < n; ++i) w[i] = pack(t[i]);
        sorter()(w, n, hwy::SortDescending());
        for (unsigned i = 0; i < n; ++i) t[i] = unpack(w[i]);
    }
};
#endif

template <class m, unsigned... n>
constexpr std::array<sortfn, sizeof...(n)> table(std::integer_sequence<unsigned, n...>) {
    return {{&m::template sort<n>...}};
}

// Method m for every length 0 .. reach::longest.
template <class m>
inline constexpr auto bylength =
    table<m>(std::make_integer_sequence<unsigned, reach::longest + 1>());

}  // namespace methods

#endif
