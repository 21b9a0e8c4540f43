// The path on arm64: NEON is part of the base instruction set, so there is
// one path and nothing to detect.
#include "paths.h"

const sk::path *const sk::paths[] = {&neonpath};
const std::size_t sk::npaths = sizeof paths / sizeof paths[0];

unsigned sk::features() { return 0; }
