// The kernels, one entry per size, each with its batch entry point and the
// model of its network: the one list that the tests, the fuzz targets and the
// benchmark take them from.
#ifndef SORTKERNELS_REGISTRY_H
#define SORTKERNELS_REGISTRY_H

#include <cstddef>
#include <ostream>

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

#endif
