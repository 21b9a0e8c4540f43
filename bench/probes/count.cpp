// Sorts the same pseudo-random tables through the library for callgrind to
// count the instructions of each function: the entry point and each path of
// this build that the CPU runs, one call for all tables, each under a name
// of its own (counted::path<p>, p its place in sk::paths).  Prints one line
// "path p name" for each path it ran.
//   callcount N [TABLES]    N records a table (a length of the registry),
//                           TABLES tables (4096 when not given)
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "harness.h"
#include "reach.h"
#include "registry.h"

namespace counted {

// Path p of this build, under a name of its own.
template <std::size_t p>
void path(datarec *t, unsigned n, size_t count) {
    reach::onpath(sk::paths[p], t, n, count);
}

void entry(datarec *t, unsigned n, size_t count) { reach::batch(t, n, count); }

// Through a volatile pointer, so each method is a function of its own.
void all(void (*volatile fn)(datarec *, unsigned, size_t), const std::vector<datarec> &in,
         unsigned n, size_t count) {
    std::vector<datarec> t(in);
    fn(t.data(), n, count);
}

// Every path of this build that the CPU can run (no build has more than
// four).
template <std::size_t... p>
void paths(const std::vector<datarec> &in, unsigned n, size_t count, std::index_sequence<p...>) {
    const unsigned have = sk::features();
    (((p < sk::npaths && (sk::paths[p].needs & ~have) == 0) ? all(path<p>, in, n, count) : void()),
     ...);
}

}  // namespace counted

int main(int argc, char **argv) {
    const unsigned n = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 0;
    const size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;
    bool known = false;
    for (const lengthinfo &l : lengths) known = known || (l.n == n && n >= reach::shortest);
    if (!known) {
        (void)std::fprintf(stderr, "callcount: no length %u\n", n);
        return 2;
    }
    std::vector<datarec> in(count * n);
    randomtables(in.data(), n, count);
    counted::paths(in, n, count, std::make_index_sequence<4>());
    counted::all(counted::entry, in, n, count);
    const unsigned have = sk::features();
    for (std::size_t p = 0; p < sk::npaths; ++p)
        if ((sk::paths[p].needs & ~have) == 0) std::printf("path %zu %s\n", p, sk::paths[p].name);
    return 0;
}
