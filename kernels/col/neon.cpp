// Columns on NEON: four tables a block (col/quad.h), the rest in pairs.
#include "paths.h"
#include "quad.h"

namespace {

template <int n>
void run(datarec *t, std::size_t count) {
    const std::size_t done = col::blocks<col::quad, n>(t, count);
    sk::pairs<n>(t + done * n, count - done);
}

}  // namespace

const sk::path sk::neonpath = {"neon", 0, {run<4>, run<8>, run<12>}};
