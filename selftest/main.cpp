// Sorts 1000 random tables per kernel and the fixed tables, reports each
// failing sort and ends with the number of failures.
#include "harness.h"

int main() { return run(); }
