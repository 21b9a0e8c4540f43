// The paths on x86, best first, and the CPU features they need.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#include "paths.h"

const sk::path *const sk::paths[] = {&avx2path, &sse2path};
const std::size_t sk::npaths = sizeof paths / sizeof paths[0];

unsigned sk::features() {
#if defined(_MSC_VER) && !defined(__clang__)
    // AVX2 needs the CPU flag (leaf 7, EBX bit 5) and the OS saving the YMM
    // state: OSXSAVE (leaf 1, ECX bit 27) and XCR0 bits 1 and 2.
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7) return 0;
    __cpuid(r, 1);
    if (!(r[2] & 1 << 27) || (_xgetbv(0) & 6) != 6) return 0;
    __cpuidex(r, 7, 0);
    return r[1] & 1 << 5 ? avx2 : 0;
#else
    // The builtin checks the OS's YMM state as well as the CPU flag.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? avx2 : 0;
#endif
}
