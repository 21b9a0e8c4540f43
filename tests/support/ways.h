// Every way to sort a batch of tables of 4, 8 or 12 records: the single
// kernel table by table, each of this build's paths (sk::paths), the pairs
// and the public batch entry point.  All must leave every table with the
// same bytes.
#ifndef SORTKERNELS_WAYS_H
#define SORTKERNELS_WAYS_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "paths.h"
#include "registry.h"

struct way {
    std::string name;     // "sse2_8", "pairs_4", "entry_12", "single_8"
    const kernelinfo *k;  // the kernel of that size
    sk::batch fn;         // sorts count consecutive tables
    unsigned needs;       // CPU features a path needs
    bool runs() const { return (needs & ~sk::features()) == 0; }
};

template <unsigned n>
void singles(datarec *t, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) kernelof(n).single(t + k * n);
}

constexpr sk::batch pairsof(unsigned n) {
    return n == 4 ? sk::pairs<4> : n == 8 ? sk::pairs<8> : sk::pairs<12>;
}

constexpr sk::batch singlesof(unsigned n) {
    return n == 4 ? singles<4> : n == 8 ? singles<8> : singles<12>;
}

// The ways, without the single kernels unless asked.
inline std::vector<way> ways(bool single = false) {
    std::vector<way> w;
    for (const kernelinfo &k : kernels) {
        const std::string n = std::to_string(k.n);
        for (std::size_t p = 0; p < sk::npaths; ++p)
            w.push_back({sk::paths[p].name + std::string("_") + n, &k, sk::paths[p].sort(k.n),
                         sk::paths[p].needs});
        w.push_back({"pairs_" + n, &k, pairsof(k.n), 0});
        w.push_back({"entry_" + n, &k, k.batch, 0});
        if (single) w.push_back({"single_" + n, &k, singlesof(k.n), 0});
    }
    return w;
}

// GoogleTest names a way parameter by its name.
inline void PrintTo(const way &w, std::ostream *os) { *os << w.name; }

#endif
