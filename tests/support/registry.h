// The kernels, one entry per size, each with its batch entry point and the
// model of its network, and every length of sortkernels_sort: the lists that
// the tests, the fuzz targets and the benchmark take them from.
#ifndef SORTKERNELS_REGISTRY_H
#define SORTKERNELS_REGISTRY_H

#include <array>
#include <cstddef>
#include <ostream>
#include <utility>

#include "model.h"
#include "sortkernels.h"

struct kernelinfo {
    const char *name;
    unsigned n;                             // records per table
    void (*single)(datarec *);              // one table
    void (*batch)(datarec *, std::size_t);  // count consecutive tables
    const model::network *net;              // its network in the model
};

inline constexpr kernelinfo kernels[] = {
    {"sort4", 4, sort4, sort4n, &model::net4},
    {"sort8", 8, sort8, sort8n, &model::net8},
    {"sort12", 12, sort12, sort12n, &model::net12},
};

// The kernel of n records, n 4, 8 or 12.
constexpr const kernelinfo &kernelof(unsigned n) {
    return n == 4 ? kernels[0] : n == 8 ? kernels[1] : kernels[2];
}

// GoogleTest prints a kernel parameter by its name.
inline void PrintTo(const kernelinfo &k, std::ostream *os) { *os << k.name; }

// Every length that sortkernels_sort takes, 0 .. 32, with the network of
// that length in the model and, for 4, 8 and 12, the single kernel whose
// batch entry point leaves each table exactly as sortkernels_sort does.
struct lengthinfo {
    unsigned n;
    const model::network *net;
    const kernelinfo *kernel;  // null but for 4, 8, 12
};

template <int... n>
constexpr std::array<lengthinfo, sizeof...(n)> lengthsof(std::integer_sequence<int, n...>) {
    return {{{n, &model::nets[n], n == 4 || n == 8 || n == 12 ? &kernelof(n) : nullptr}...}};
}

inline constexpr auto lengths = lengthsof(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());

// GoogleTest prints a length parameter as n5, n32.
inline void PrintTo(const lengthinfo &l, std::ostream *os) { *os << "n" << l.n; }

#endif
