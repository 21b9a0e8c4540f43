// Columns on NEON: four tables a block (col/quad.h), the rest in pairs.
#include "paths.h"
#include "quad.h"

const sk::path sk::neonpath = {"neon", 0, {col::quads<4>, col::quads<8>, col::quads<12>}};
