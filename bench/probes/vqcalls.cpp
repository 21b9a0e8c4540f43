// What a call of Highway's vqsort on one tiny table costs besides sorting:
//   vqcalls calls K N   K calls of vqsort on a table of N records, for
//                       strace -c to count the system calls they make
//   vqcalls time K N    K calls of getrandom for 24 bytes, as Highway makes
//                       them, and K calls of vqsort on N records, timed;
//                       prints "getrandom NS" and "vqsort NS", each per call
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "harness.h"
#include "methods.h"

#if defined(SORTKERNELS_HWY) && defined(__linux__)
#include <sys/random.h>
#endif

namespace {

using clk = std::chrono::steady_clock;

double since(clk::time_point t0, long k) {
    return std::chrono::duration<double, std::nano>(clk::now() - t0).count() /
           static_cast<double>(k);
}

}  // namespace

int main(int argc, char **argv) {
#if defined(SORTKERNELS_HWY) && defined(__linux__)
    if (argc != 4) return 2;
    const long k = std::strtol(argv[2], nullptr, 10);
    const unsigned n = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    if (n > reach::longest) return 2;
    const methods::sortfn sort = methods::bylength<methods::vqsort>[n];
    std::vector<datarec> pool(size_t{64} * n), t(n);
    randomtables(pool.data(), n, 64);
    const methods::sortfn volatile f = sort;
    const auto table = [&](long i) {
        std::memcpy(t.data(), pool.data() + (i % 64) * n, n * sizeof(datarec));
        return t.data();
    };
    if (std::strcmp(argv[1], "calls") == 0) {
        for (long i = 0; i < k; ++i) f(table(i));
        return 0;
    }
    if (std::strcmp(argv[1], "time") != 0) return 2;
    unsigned char bytes[24];
    auto t0 = clk::now();
    for (long i = 0; i < k; ++i)
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return 1;
    std::printf("getrandom %.1f\n", since(t0, k));
    t0 = clk::now();
    for (long i = 0; i < k; ++i) f(table(i));
    std::printf("vqsort %.1f\n", since(t0, k));
    return 0;
#else
    (void)argc;
    (void)argv;
    std::fputs("vqcalls: needs Highway on Linux\n", stderr);
    return 2;
#endif
}
