// Columns on SSE2: four tables a block (col/quad.h), the rest in pairs.
#include "paths.h"
#include "quad.h"

namespace {

template <int n>
void run(datarec *t, std::size_t count) {
    const std::size_t done = col::blocks<col::quad, n>(t, count);
    sk::pairs<n>(t + done * n, count - done);
}

}  // namespace

// Four-record tables go in pairs: the single kernel's network, which keeps
// each record's key and index side by side, takes fewer instructions per
// table than the columns' two exchanges a comparator, and measures faster
// (bench/results/results.md).
const sk::path sk::sse2path = {"sse2", 0, {sk::pairs<4>, run<8>, run<12>}};
