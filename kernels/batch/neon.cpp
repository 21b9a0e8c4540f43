// Columns on NEON: four tables a block (batch/quad.h), the rest in pairs or
// one by one.
#include "batch/quad.h"
#include "batch/split.h"

namespace {

struct neon {
    template <int n>
    static void run(datarec *t, std::size_t count) {
        col::fourwide<n>(t, count);
    }
};

}  // namespace

// The records here, the split arrays when compiled again as split-neon.cpp.
#if SORTKERNELS_SPLIT
const sk::splits sk::neonsplit = col::splits<col::quad>();
#else
const sk::sorts sk::neonpath = sk::every<neon>();
#endif
