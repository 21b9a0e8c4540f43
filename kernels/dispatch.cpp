// The batch entry points and the choice of their path: made once, at the
// first call, from what the CPU and the OS support, capped by the
// environment variable SORTKERNELS_TARGET.  Each CPU has its list of paths,
// best first, and its feature detection; the last path needs no feature.
#if defined(_MSC_VER) && !defined(__clang__)
#define _CRT_SECURE_NO_WARNINGS  // getenv: read once, before any thread could change it
#include <intrin.h>
#endif

#if !defined(_MSC_VER) || defined(__clang__)
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "inline.h"
#include "paths.h"

#define SK_PATH(name, needs) \
    {#name, sk::needs, &sk::name##path, &sk::name##stable, &sk::name##split},
const sk::path sk::paths[] = {
#include "paths.inc"
};
#undef SK_PATH

#if !SORTKERNELS_PORTABLE && \
    (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))

unsigned sk::features() {
#if defined(_MSC_VER) && !defined(__clang__)
    // AVX2 needs the CPU flag (leaf 7, EBX bit 5) and the OS saving the YMM
    // state: OSXSAVE (leaf 1, ECX bit 27) and XCR0 bits 1 and 2.  AVX-512
    // needs F, DQ, BW and VL (EBX bits 16, 17, 30, 31), AVX2, whose path it
    // hands a short remainder, and the OS saving the mask and ZMM registers
    // too, XCR0 bits 5, 6 and 7.
    int r[4];
    __cpuid(r, 0);
    if (r[0] < 7) return 0;
    __cpuid(r, 1);
    if (!(r[2] & 1 << 27)) return 0;
    const unsigned long long xcr0 = _xgetbv(0);
    if ((xcr0 & 6) != 6) return 0;
    __cpuidex(r, 7, 0);
    const unsigned ebx = static_cast<unsigned>(r[1]), fdqbwvl = 0xc0030000u;
    const unsigned wide =
        (ebx & fdqbwvl) == fdqbwvl && (ebx & 1u << 5) && (xcr0 & 0xe6) == 0xe6 ? avx512 : 0;
    return wide | (ebx & 1u << 5 ? avx2 : 0);
#else
    // The builtin checks the OS's YMM state as well as the CPU flag.  For
    // AVX-512 XCR0 is read here too, not left to the builtin's version:
    // bits 1, 2 and 5 .. 7, the SSE, YMM, mask and ZMM state; and AVX2,
    // whose path the avx512 path hands a short remainder.
    __builtin_cpu_init();
    unsigned a, b, c, d, lo = 0, hi = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE))
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    const bool wide = (lo & 0xe6) == 0xe6 && __builtin_cpu_supports("avx2") &&
                      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return (wide ? avx512 : 0) | (__builtin_cpu_supports("avx2") ? avx2 : 0);
#endif
}

#else

// arm64 (NEON is part of the base instruction set) and the portable build:
// nothing to detect.
unsigned sk::features() { return 0; }

#endif

const std::size_t sk::npaths = sizeof paths / sizeof paths[0];

// Every length from 2 up has its network, so every path sorts it.
template <int... n>
constexpr bool everylength(std::integer_sequence<int, n...>) {
    return (networks::known<n + 2>::value && ...);
}
static_assert(everylength(std::make_integer_sequence<int, SORTKERNELS_MAXN - 1>()),
              "a length without a network");

const sk::path &sk::choose(const char *cap, unsigned have) {
    std::size_t from = 0;
    for (std::size_t p = 0; cap && p < npaths; ++p)
        if (std::strcmp(cap, paths[p].name) == 0) from = p;
    for (std::size_t p = from; p < npaths; ++p)
        if ((paths[p].needs & ~have) == 0) return paths[p];
    return paths[npaths - 1];
}

namespace {
// Threads that make their first call together each choose, and all choose
// the same path; the atomic makes that race well defined.
std::atomic<const sk::path *> chosen{nullptr};
}  // namespace

const sk::path &sk::current() {
    const path *p = chosen.load(std::memory_order_acquire);
    if (!p) {
        p = &choose(std::getenv("SORTKERNELS_TARGET"), features());
        chosen.store(p, std::memory_order_release);
    }
    return *p;
}

const char *sortkernels_target(void) { return sk::current().name; }

void sort4n(datarec *t, size_t count) { sk::current().sort(4)(t, count); }
void sort8n(datarec *t, size_t count) { sk::current().sort(8)(t, count); }
void sort12n(datarec *t, size_t count) { sk::current().sort(12)(t, count); }

namespace {
// More records than a size_t counts in bytes, n = 0 counted as 1.
bool toomany(size_t n, size_t count) { return count > SIZE_MAX / sizeof(datarec) / (n ? n : 1); }

// The checks, the choice of path and its function for the length.
VEC_NOINLINE int onpath(datarec *t, size_t n, size_t count) {
    if (n > SORTKERNELS_MAXN || toomany(n, count)) return SORTKERNELS_EINVAL;
    if (n < 2 || count == 0) return 0;
    sk::current().sort(n)(t, count);
    return 0;
}
}  // namespace

// One table of a length that has a single kernel goes straight to it: every
// path sorts such a table by that kernel (a path's blocks take none, its
// remainder ends there), so the same bytes and flags come out without the
// checks, the choice of path and its table of lengths.  The rest is out of
// line, so that this call saves no registers.
int sortkernels_sort(datarec *t, size_t n, size_t count) {
    if (count == 1) {
        switch (n) {
        case 4: sort4(t); return 0;
        case 8: sort8(t); return 0;
        case 12: sort12(t); return 0;
        default: break;
        }
    }
    return onpath(t, n, count);
}
