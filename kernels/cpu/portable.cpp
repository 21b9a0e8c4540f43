// The path of the portable build, on any CPU: plain C++, nothing to detect.
#include "paths.h"

const sk::path *const sk::paths[] = {&scalarpath};
const std::size_t sk::npaths = sizeof paths / sizeof paths[0];

unsigned sk::features() { return 0; }
