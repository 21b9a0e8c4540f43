// Sorts the same pseudo-random tables with every method, one call per table
// (the batch entry points: one call for all), for callgrind to count the
// instructions of each function.  Argument: the number of tables, 1000 when
// none is given.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "methods.h"

namespace {

// Through a volatile pointer, so each method is a function of its own.
template <int n>
void each(methods::sortfn volatile fn, const std::vector<datarec> &in, size_t count) {
    std::vector<datarec> t(in);
    for (size_t k = 0; k < count; ++k) fn(&t[k * n]);
}

template <int n>
void all(size_t count) {
    std::vector<datarec> in(count * n);
    randomtables(in.data(), n, count);
    each<n>(methods::kernel<n>, in, count);
    each<n>(methods::stdsort<n>, in, count);
    each<n>(methods::insertion<n>, in, count);
    each<n>(methods::network<n>, in, count);
#ifdef SORTKERNELS_HWY
    each<n>(methods::vqsort<n>, in, count);
#endif
    std::vector<datarec> t(in);
    void (*volatile batch)(datarec *, size_t) = methods::batch<n>;
    batch(t.data(), count);
}

}  // namespace

int main(int argc, char **argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000;
    all<4>(count);
    all<8>(count);
    all<12>(count);
    return 0;
}
