// What a user would otherwise write or link to sort a table of n records
// into descending key order, each with the signature of a kernel; and our
// own kernels and the paths of their batch entry points, each callable on
// its own.
#ifndef BENCH_METHODS_H
#define BENCH_METHODS_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "networks.h"
#include "paths.h"
#include "registry.h"
#include "sortkernels.h"

#ifdef SORTKERNELS_HWY
#include <hwy/contrib/sort/vqsort.h>
#endif

namespace methods {

using sortfn = void (*)(datarec *);
using batchfn = void (*)(datarec *, size_t);

template <int n>
void stdsort(datarec *t) {
    std::sort(t, t + n, [](const datarec &a, const datarec &b) { return a.v > b.v; });
}

// Straight insertion, as library sorts finish tiny ranges.
template <int n>
void insertion(datarec *t) {
    for (int i = 1; i < n; ++i) {
        const datarec r = t[i];
        int j = i;
        for (; j > 0 && t[j - 1].v < r.v; --j) t[j] = t[j - 1];
        t[j] = r;
    }
}

template <int n>
void network(datarec *t) {
    constexpr sortfn f = scalar::net(n);
    f(t);
}

// Our kernel of size n.
template <int n>
void kernel(datarec *t) {
    constexpr sortfn f = kernelof(n).single;
    f(t);
}

// Our batch entry point of size n: the path chosen for this process.
template <int n>
void batch(datarec *t, size_t count) {
    constexpr void (*f)(datarec *, size_t) = kernelof(n).batch;
    f(t, count);
}

// The pairs behind it, called directly: two tables at a time through the
// single kernel's network.  The column paths are reached through sk::paths.
template <int n>
void pairs(datarec *t, size_t count) {
    sk::pairs<n>(t, count);
}

#ifdef SORTKERNELS_PREV
// The single kernels of an earlier version of this library, built from its
// sources with their entry points renamed (bench/run).
extern "C" {
void prev_sort4(datarec *t);
void prev_sort8(datarec *t);
void prev_sort12(datarec *t);
}

template <int n>
void prev(datarec *t) {
    if constexpr (n == 4) prev_sort4(t);
    if constexpr (n == 8) prev_sort8(t);
    if constexpr (n == 12) prev_sort12(t);
}
#endif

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

template <int n>
void vqsort(datarec *t) {
    std::uint64_t w[n];
    for (int i = 0; i < n; ++i) w[i] = pack(t[i]);
    sorter()(w, n, hwy::SortDescending());
    for (int i = 0; i < n; ++i) t[i] = unpack(w[i]);
}
#endif

// The reference: leaves the table as it is.
template <int n>
void copy(datarec *) {}

}  // namespace methods

#endif
