// Columns on SSE2: four tables a block (col/quad.h), the rest in pairs.
#include "paths.h"
#include "quad.h"

// Four-record tables go in pairs: the single kernel's network, which keeps
// each record's key and index side by side, takes fewer instructions per
// table than the columns' two exchanges a comparator, and measures faster
// (bench/results/results.md).
const sk::path sk::sse2path = {"sse2", 0, {sk::pairs<4>, col::quads<8>, col::quads<12>}};
