// Every way to sort a batch of tables: for 4, 8 and 12 records the single
// kernel table by table, each of this build's paths (sk::paths), the pairs
// and the public batch entry point; for every length 2 .. 32 each path,
// sortkernels_sort and sortkernels_sort_arrays in place.  All ways of one length must leave every
// table with the same bytes: those of the single kernel where there is one, else those of the
// model.
#ifndef SORTKERNELS_WAYS_H
#define SORTKERNELS_WAYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "paths.h"
#include "registry.h"

struct way {
    std::string name;     // "sse2_8", "pairs_4", "entry_12", "single_8", "sort_5"
    unsigned n;           // records per table
    const kernelinfo *k;  // the single kernel of that length, or null
    sk::batch fn;         // sorts count consecutive tables
    unsigned needs;       // CPU features a path needs
    bool runs() const { return (needs & ~sk::features()) == 0; }
};

// One table as every way of its length must leave it.
inline void reference(unsigned n, datarec *t) {
    if (n == 4 || n == 8 || n == 12)
        kernelof(n).single(t);
    else
        model::sort(model::nets[n], t);
}

template <unsigned n>
void singles(datarec *t, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) kernelof(n).single(t + k * n);
}

// sortkernels_sort as a batch of one length.
template <unsigned n>
void sortall(datarec *t, std::size_t count) {
    if (sortkernels_sort(t, n, count) != 0) t[0].idx = ~t[0].idx;  // shows as a wrong table
}

// sortkernels_sort_arrays in place on the keys and indices of the tables,
// as a batch of one length; the key bits move by memcpy alone.  The arrays
// outlive a call that a trap leaves by a jump.
template <unsigned n>
void arraysall(datarec *t, std::size_t count) {
    static thread_local std::vector<float> k;
    static thread_local std::vector<std::uint32_t> x;
    k.resize(n * count), x.resize(n * count);
    for (std::size_t i = 0; i < n * count; ++i) {
        std::memcpy(&k[i], &t[i].v, sizeof(float));
        x[i] = t[i].idx;
    }
    const int e = sortkernels_sort_arrays(k.data(), x.data(), k.data(), x.data(), n, count, 0);
    for (std::size_t i = 0; i < n * count; ++i) {
        std::memcpy(&t[i].v, &k[i], sizeof(float));
        t[i].idx = x[i];
    }
    if (e != 0) t[0].idx = ~t[0].idx;  // shows as a wrong table
}

template <int... n>
constexpr std::array<sk::batch, sizeof...(n)> arraysallof(std::integer_sequence<int, n...>) {
    return {{arraysall<n>...}};
}
inline constexpr auto arraysorts =
    arraysallof(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());

template <int... n>
constexpr std::array<sk::batch, sizeof...(n)> sortallof(std::integer_sequence<int, n...>) {
    return {{sortall<n>...}};
}
inline constexpr auto sorts = sortallof(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());

constexpr sk::batch pairsof(unsigned n) {
    return n == 4 ? sk::pairs<4> : n == 8 ? sk::pairs<8> : sk::pairs<12>;
}

constexpr sk::batch singlesof(unsigned n) {
    return n == 4 ? singles<4> : n == 8 ? singles<8> : singles<12>;
}

// The ways of 4, 8 and 12 records, without the single kernels unless asked.
inline std::vector<way> ways(bool single = false) {
    std::vector<way> w;
    for (const kernelinfo &k : kernels) {
        const std::string n = std::to_string(k.n);
        for (std::size_t p = 0; p < sk::npaths; ++p)
            w.push_back({sk::paths[p].name + std::string("_") + n, k.n, &k, sk::paths[p].sort(k.n),
                         sk::paths[p].needs});
        w.push_back({"pairs_" + n, k.n, &k, pairsof(k.n), 0});
        w.push_back({"entry_" + n, k.n, &k, k.batch, 0});
        if (single) w.push_back({"single_" + n, k.n, &k, singlesof(k.n), 0});
    }
    return w;
}

// Every way of 4, 8 and 12 records, the single kernels among them, then
// for every length 2 .. 32 sortkernels_sort, sortkernels_sort_arrays and,
// but for 4, 8 and 12, each path.
inline std::vector<way> everyway() {
    std::vector<way> w = ways(true);
    for (unsigned n = 2; n <= SORTKERNELS_MAXN; ++n) {
        const std::string len = std::to_string(n);
        const kernelinfo *k = n == 4 || n == 8 || n == 12 ? &kernelof(n) : nullptr;
        if (!k)
            for (std::size_t p = 0; p < sk::npaths; ++p)
                w.push_back({sk::paths[p].name + std::string("_") + len, n, k, sk::paths[p].sort(n),
                             sk::paths[p].needs});
        w.push_back({"sort_" + len, n, k, sorts[n], 0});
        w.push_back({"arrays_" + len, n, k, arraysorts[n], 0});
    }
    return w;
}

// GoogleTest names a way parameter by its name.
inline void PrintTo(const way &w, std::ostream *os) { *os << w.name; }

#endif
