// The rate at which this processor runs the instructions of a batch path's
// floor: the fewest instructions one comparator of two columns takes on the
// path, and the loads, transposes and stores that turn two records of each
// table of a block into columns and back.  Each probe is inline assembly, so
// that the instructions counted are the instructions run; its inputs are
// registers zeroed once, and every instruction writes a register of its own
// or one it alone updates, so nothing but the processor's throughput limits
// them.  Names are rate/path/what; the counter insns is the instructions per
// iteration and units the comparators or transposed record pairs in them.
//   rate/clock/add-chain   dependent adds, one cycle each: the clock period
//   rate/avx2/cx-fewest    vcmpps and four vblendvps: the mask, then each of
//                          the two keys and two indices selected by it
//   rate/avx2/cx-xor       the keys exchanged by XOR
//                          under the mask, the indices by two vblendvps
//   rate/avx2/io           8 tables, 2 records each: 8 loads of 16 bytes (4
//                          into the high halves), 8 lane moves; 8 lane moves
//                          back and 8 stores of 16 bytes
//   rate/sse2/cx           a copy and cmpnleps for the mask, then for keys
//                          and for indices a copy, xorps, andps and two xorps
//   rate/sse2/io           4 tables, 2 records each: 4 loads, the 4x4
//                          transpose (8 lane moves, 4 copies), and back
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "paths.h"

#if defined(__GNUC__) && defined(__x86_64__)

namespace {

constexpr int steps = 1000;  // asm blocks per iteration

// clang-format off
#define ADDS "add $1, %[x]\n\t" "add $1, %[x]\n\t" "add $1, %[x]\n\t" "add $1, %[x]\n\t"

// One comparator: the mask into ymm d0, keys and indices into d1 .. d4.
#define FEWEST(m, a, b, c, d)                                   \
    "vcmpps $6, %%ymm15, %%ymm14, %%ymm" #m "\n\t"              \
    "vblendvps %%ymm" #m ", %%ymm15, %%ymm14, %%ymm" #a "\n\t"  \
    "vblendvps %%ymm" #m ", %%ymm14, %%ymm15, %%ymm" #b "\n\t"  \
    "vblendvps %%ymm" #m ", %%ymm13, %%ymm12, %%ymm" #c "\n\t"  \
    "vblendvps %%ymm" #m ", %%ymm12, %%ymm13, %%ymm" #d "\n\t"
// The keys by d = (ka ^ kb) & m, ka ^= d, kb ^= d; the indices by blends.
#define XORFORM(m, x, y, a, b, c, d)                            \
    "vcmpps $6, %%ymm15, %%ymm14, %%ymm" #m "\n\t"              \
    "vxorps %%ymm15, %%ymm14, %%ymm" #x "\n\t"                  \
    "vandps %%ymm" #m ", %%ymm" #x ", %%ymm" #y "\n\t"          \
    "vxorps %%ymm" #y ", %%ymm14, %%ymm" #a "\n\t"              \
    "vxorps %%ymm" #y ", %%ymm15, %%ymm" #b "\n\t"              \
    "vblendvps %%ymm" #m ", %%ymm13, %%ymm12, %%ymm" #c "\n\t"  \
    "vblendvps %%ymm" #m ", %%ymm12, %%ymm13, %%ymm" #d "\n\t"
// Two-operand SSE2: the mask copied from ka and compared; for keys and for
// indices d = copy of a, d ^= b, d &= m, a ^= d, b ^= d.  a and b (xmm a0 ..
// a3) each take one xor a comparator, a one-cycle chain; the temporaries
// start from a copy each time.
#define SSE2CX(m, d, e, ka, kb, ia, ib)       \
    "movaps %%xmm14, %%xmm" #m "\n\t"         \
    "cmpnleps %%xmm15, %%xmm" #m "\n\t"       \
    "movaps %%xmm14, %%xmm" #d "\n\t"         \
    "xorps %%xmm15, %%xmm" #d "\n\t"          \
    "andps %%xmm" #m ", %%xmm" #d "\n\t"      \
    "xorps %%xmm" #d ", %%xmm" #ka "\n\t"     \
    "xorps %%xmm" #d ", %%xmm" #kb "\n\t"     \
    "movaps %%xmm12, %%xmm" #e "\n\t"         \
    "xorps %%xmm13, %%xmm" #e "\n\t"          \
    "andps %%xmm" #m ", %%xmm" #e "\n\t"      \
    "xorps %%xmm" #e ", %%xmm" #ia "\n\t"     \
    "xorps %%xmm" #e ", %%xmm" #ib "\n\t"

// AVX2: two records of each of 8 tables, 64 bytes apart, from p: tables j
// and j + 4 share a vector, then the 4x4 transpose in each half; the same
// back to q.
#define AVX2IN                                                   \
    "vmovups 0(%[p]), %%xmm0\n\t"                                \
    "vinsertf128 $1, 256(%[p]), %%ymm0, %%ymm0\n\t"              \
    "vmovups 64(%[p]), %%xmm1\n\t"                               \
    "vinsertf128 $1, 320(%[p]), %%ymm1, %%ymm1\n\t"              \
    "vmovups 128(%[p]), %%xmm2\n\t"                              \
    "vinsertf128 $1, 384(%[p]), %%ymm2, %%ymm2\n\t"              \
    "vmovups 192(%[p]), %%xmm3\n\t"                              \
    "vinsertf128 $1, 448(%[p]), %%ymm3, %%ymm3\n\t"
#define AVX2T                                                    \
    "vunpcklps %%ymm1, %%ymm0, %%ymm4\n\t"                       \
    "vunpcklps %%ymm3, %%ymm2, %%ymm5\n\t"                       \
    "vunpckhps %%ymm1, %%ymm0, %%ymm6\n\t"                       \
    "vunpckhps %%ymm3, %%ymm2, %%ymm7\n\t"                       \
    "vshufps $0x44, %%ymm5, %%ymm4, %%ymm0\n\t"                  \
    "vshufps $0xEE, %%ymm5, %%ymm4, %%ymm1\n\t"                  \
    "vshufps $0x44, %%ymm7, %%ymm6, %%ymm2\n\t"                  \
    "vshufps $0xEE, %%ymm7, %%ymm6, %%ymm3\n\t"
#define AVX2OUT                                                  \
    "vmovups %%xmm0, 0(%[q])\n\t"                                \
    "vextractf128 $1, %%ymm0, 256(%[q])\n\t"                     \
    "vmovups %%xmm1, 64(%[q])\n\t"                               \
    "vextractf128 $1, %%ymm1, 320(%[q])\n\t"                     \
    "vmovups %%xmm2, 128(%[q])\n\t"                              \
    "vextractf128 $1, %%ymm2, 384(%[q])\n\t"                     \
    "vmovups %%xmm3, 192(%[q])\n\t"                              \
    "vextractf128 $1, %%ymm3, 448(%[q])\n\t"
// SSE2: two records of each of 4 tables from p, the transpose, and back.
#define SSE2IN                                                   \
    "movups 0(%[p]), %%xmm0\n\t"                                 \
    "movups 64(%[p]), %%xmm1\n\t"                                \
    "movups 128(%[p]), %%xmm2\n\t"                               \
    "movups 192(%[p]), %%xmm3\n\t"
#define SSE2T                                                    \
    "movaps %%xmm0, %%xmm4\n\t"                                  \
    "unpcklps %%xmm1, %%xmm4\n\t"                                \
    "unpckhps %%xmm1, %%xmm0\n\t"                                \
    "movaps %%xmm2, %%xmm5\n\t"                                  \
    "unpcklps %%xmm3, %%xmm5\n\t"                                \
    "unpckhps %%xmm3, %%xmm2\n\t"                                \
    "movaps %%xmm4, %%xmm1\n\t"                                  \
    "movlhps %%xmm5, %%xmm1\n\t"                                 \
    "movhlps %%xmm4, %%xmm5\n\t"                                 \
    "movaps %%xmm0, %%xmm3\n\t"                                  \
    "movlhps %%xmm2, %%xmm3\n\t"                                 \
    "movhlps %%xmm0, %%xmm2\n\t"                                 \
    "movaps %%xmm1, %%xmm0\n\t"                                  \
    "movaps %%xmm5, %%xmm1\n\t"
#define SSE2OUT                                                  \
    "movups %%xmm0, 0(%[q])\n\t"                                 \
    "movups %%xmm1, 64(%[q])\n\t"                                \
    "movups %%xmm2, 128(%[q])\n\t"                               \
    "movups %%xmm3, 192(%[q])\n\t"
#define ZERO                                \
    "vpxor %%xmm12, %%xmm12, %%xmm12\n\t"   \
    "vpxor %%xmm13, %%xmm13, %%xmm13\n\t"   \
    "vpxor %%xmm14, %%xmm14, %%xmm14\n\t"   \
    "vpxor %%xmm15, %%xmm15, %%xmm15\n\t"
#define ZEROSSE                             \
    "xorps %%xmm12, %%xmm12\n\t"            \
    "xorps %%xmm13, %%xmm13\n\t"            \
    "xorps %%xmm14, %%xmm14\n\t"            \
    "xorps %%xmm15, %%xmm15\n\t"
#define CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", \
    "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory"
// clang-format on

// Each probe: the asm of one step, its instructions and its units.
enum probe { clock, fewest, xorform, avx2io, sse2cx, sse2io };

// insns and units are those of one step; each is the instructions of one
// unit in the floor (for the SSE2 transposes 32: the step's two register
// copies after each transpose only bring its outputs back to its inputs),
// tables the tables a unit serves.
struct shape {
    const char *name;
    unsigned needs;  // sk::avx2 for the AVX probes
    int insns, units, each, tables;
};

constexpr shape shapes[] = {
    {"rate/clock/add-chain", 0, 4, 4, 1, 1},     {"rate/avx2/cx-fewest", sk::avx2, 10, 2, 5, 8},
    {"rate/avx2/cx-xor", sk::avx2, 14, 2, 7, 8}, {"rate/avx2/io", sk::avx2, 32, 1, 32, 8},
    {"rate/sse2/cx", 0, 12, 1, 12, 4},           {"rate/sse2/io", 0, 36, 1, 32, 4},
};

// The assembly reads src and writes dst, which the compiler cannot see.
template <probe p>
void step(std::uint64_t &x, const float *src,
          float *dst) {  // NOLINT(readability-non-const-parameter)
    if constexpr (p == clock) asm volatile(ADDS : [x] "+r"(x));
    if constexpr (p == fewest)
        asm volatile(FEWEST(0, 1, 2, 3, 4) FEWEST(5, 6, 7, 8, 9)::: CLOBBERS);
    if constexpr (p == xorform)
        asm volatile(XORFORM(0, 1, 2, 3, 4, 5, 6) XORFORM(7, 8, 9, 10, 11, 3, 4)::: CLOBBERS);
    if constexpr (p == avx2io)
        asm volatile(AVX2IN AVX2T AVX2T AVX2OUT ::[p] "r"(src), [q] "r"(dst) : CLOBBERS);
    if constexpr (p == sse2cx) asm volatile(SSE2CX(0, 1, 2, 3, 4, 5, 6)::: CLOBBERS);
    if constexpr (p == sse2io)
        asm volatile(SSE2IN SSE2T SSE2T SSE2OUT ::[p] "r"(src), [q] "r"(dst) : CLOBBERS);
}

template <probe p>
void probed(benchmark::State &st) {
    std::vector<float> src(128, 1.0f), dst(128);
    std::uint64_t x = 0;
    if constexpr (p == fewest || p == xorform || p == avx2io)
        asm volatile(ZERO ::: CLOBBERS);
    else
        asm volatile(ZEROSSE ::: CLOBBERS);
    for (auto _ : st)
        for (int i = 0; i < steps; ++i) step<p>(x, src.data(), dst.data());
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(dst.data());
    st.counters["insns"] = shapes[p].insns * steps;
    st.counters["units"] = shapes[p].units * steps;
    st.counters["each"] = shapes[p].each;
    st.counters["tables"] = shapes[p].tables;
}

void (*const probes[])(benchmark::State &) = {probed<clock>,  probed<fewest>, probed<xorform>,
                                              probed<avx2io>, probed<sse2cx>, probed<sse2io>};

double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace

int main(int argc, char **argv) {
    const unsigned have = sk::features();
    for (int p = 0; p < 6; ++p)
        if ((shapes[p].needs & ~have) == 0)
            benchmark::RegisterBenchmark(shapes[p].name, probes[p])
                ->ComputeStatistics("min", fastest);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#else

int main() { return 0; }  // the probes are x86-64 assembly

#endif
