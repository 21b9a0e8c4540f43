// Sorts the same pseudo-random tables with every method, for callgrind to
// count the instructions of each function: the single-table methods one
// call per table, and the loop of sortN, each path of the batch entry
// points and the entry point itself one call for all.  Only the loop calls
// sortN (the paths call it for an odd table at the end, which a count of
// 4096 leaves none of), so sortN's count is per call.  Each path of this
// build runs through counted::path<p, n>, p its place in sk::paths; the
// program prints one line "path p name" for each path it ran.  Argument:
// the number of tables, 4096 when none is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "harness.h"
#include "methods.h"

namespace counted {

// One call of sortN per table, as a user would write it.
template <int n>
void loop(datarec *t, size_t count) {
    for (size_t k = 0; k < count; ++k) methods::kernel<n>(t + k * n);
}

// Path p of this build, under a name of its own.
template <std::size_t p, int n>
void path(datarec *t, size_t count) {
    sk::paths[p].sort(n)(t, count);
}

// Through a volatile pointer, so each method is a function of its own.
template <int n>
void each(methods::sortfn volatile fn, const std::vector<datarec> &in, size_t count) {
    std::vector<datarec> t(in);
    for (size_t k = 0; k < count; ++k) fn(&t[k * n]);
}

void all(methods::batchfn volatile fn, const std::vector<datarec> &in, size_t count) {
    std::vector<datarec> t(in);
    fn(t.data(), count);
}

// Every path of this build that the CPU can run (no build has more than
// four).
template <int n, std::size_t... p>
void paths(const std::vector<datarec> &in, size_t count, std::index_sequence<p...>) {
    const unsigned have = sk::features();
    (((p < sk::npaths && (sk::paths[p].needs & ~have) == 0) ? all(path<p, n>, in, count) : void()),
     ...);
}

template <int n>
void sizes(size_t count) {
    std::vector<datarec> in(count * n);
    randomtables(in.data(), n, count);
#ifdef SORTKERNELS_PREV
    each<n>(methods::prev<n>, in, count);
#endif
    each<n>(methods::stdsort<n>, in, count);
    each<n>(methods::insertion<n>, in, count);
    each<n>(methods::network<n>, in, count);
#ifdef SORTKERNELS_HWY
    each<n>(methods::vqsort<n>, in, count);
#endif
    all(loop<n>, in, count);
    all(methods::pairs<n>, in, count);
    paths<n>(in, count, std::make_index_sequence<4>());
    all(methods::batch<n>, in, count);
}

}  // namespace counted

int main(int argc, char **argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4096;
    counted::sizes<4>(count);
    counted::sizes<8>(count);
    counted::sizes<12>(count);
    const unsigned have = sk::features();
    for (std::size_t p = 0; p < sk::npaths; ++p)
        if ((sk::paths[p].needs & ~have) == 0) std::printf("path %zu %s\n", p, sk::paths[p].name);
    return 0;
}
