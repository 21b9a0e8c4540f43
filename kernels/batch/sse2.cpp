// Columns on SSE2: four tables a block (batch/quad.h), the rest in pairs or
// one by one.
#include "batch/quad.h"
#include "batch/split.h"

namespace {

struct sse2 {
    // Four-record tables go in pairs: the single kernel's network, which
    // keeps each record's key and index side by side, takes fewer
    // instructions per table than the columns' two exchanges a comparator,
    // and measures faster (bench/results/results.md).
    template <int n>
    static void run(datarec *t, std::size_t count) {
        if constexpr (n == 4)
            sk::pairs<4>(t, count);
        else
            col::fourwide<n>(t, count);
    }
};

}  // namespace

// The records here, the split arrays when compiled again as split-sse2.cpp.
#if SORTKERNELS_SPLIT
const sk::splits sk::sse2split = col::splits<col::quad>();
#else
const sk::sorts sk::sse2path = sk::every<sse2>();
#endif
