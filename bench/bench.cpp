// Our kernels and every path of their batch entry points beside what a user
// would otherwise write or link, in one binary and one run.  Names are
// method/size/pattern/mode:
//   throughput:  one timed region sorts `pass` independent tables resident
//                in cache, so the processor may overlap one sort with the
//                next;
//   latency:     the same tables, but each table's address depends on the
//                previous sorted table, so every sort waits for the one
//                before;
//   tables=N:    the count sweep, n = 12 on random keys: calls of N tables
//                each, from one table in L1 to 2^20 tables (96 MiB) in DRAM;
//   probe/...:   the clock and the rate of a few vector instructions.
// Before each timed region the work area is refreshed from a pool of inputs,
// a different slice each time, so that no branch predictor learns them; only
// the sort is timed (manual time, a steady clock around the sort alone).  The
// copy method is the reference row: it refreshes a source area of the same
// size instead and times the copy of the same bytes from it into the work
// area.  A work area larger than the last-level cache is flushed from every
// cache after its refresh (and, for the copy, its source too), so that the
// sort or the copy starts from DRAM (on x86 by clflush).  Times are per
// table.  After timing, the last timed region is checked, and at a method's
// first run every slice of the pool too: our networks must give what the
// single kernel gives, bit for bit; the other methods keys descending and
// the same records as the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness.h"
#include "methods.h"
#include "records.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#define BENCH_CLFLUSH 1
#endif

namespace {

constexpr size_t pass = 4096;                  // tables per timed region: 384 KiB for n = 12
constexpr size_t pool = 16 * pass;             // tables in the pool of each size and pattern
constexpr size_t sweep = size_t{1} << 20;      // the largest count, and the sweep's pool
constexpr size_t least = 256;                  // tables per timed region in the sweep, at least
constexpr size_t line = 64;                    // bytes in a cache line
constexpr size_t fallback = size_t{32} << 20;  // last-level cache when sysfs does not say

bool wrong = false;  // a method's output failed its check: exit status 1

enum pattern { random, sorted, reverse, equal };
const char *const patterns[] = {"random", "sorted", "reverse", "equal"};

// Bytes of the last-level cache, from sysfs (sysconf reports the host's on
// this VM).
size_t llc() {
    size_t best = 0;
    for (int i = 0; i < 8; ++i) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i);
        std::ifstream size(dir + "/size"), type(dir + "/type");
        std::string s, t;
        if (!(size >> s) || !(type >> t) || t == "Instruction") continue;
        size_t v = std::strtoul(s.c_str(), nullptr, 10);
        if (s.back() == 'K') v <<= 10;
        if (s.back() == 'M') v <<= 20;
        best = std::max(best, v);
    }
    return best ? best : fallback;
}

// Memory for tables, aligned to a cache line so that no 16-byte load or
// store of a kernel splits a line.
struct buffer {
    struct release {
        void operator()(datarec *p) const { ::operator delete (p, std::align_val_t{line}); }
    };
    std::unique_ptr<datarec[], release> p;
    size_t size;  // records
    explicit buffer(size_t records)
        : p(static_cast<datarec *>(
              ::operator new (records * sizeof(datarec), std::align_val_t{line}))),
          size(records) {}
    datarec *data() const { return p.get(); }  // the records are not the buffer's state
    size_t bytes() const { return size * sizeof(datarec); }
};

// Writes back and evicts every line of [p, p + bytes) from every cache: on
// x86 line by line; elsewhere by reading twice the last-level cache's size
// of other memory, which leaves little of it cached.
void flush(const void *p, size_t bytes) {
#ifdef BENCH_CLFLUSH
    const char *c = static_cast<const char *>(p);
    for (size_t i = 0; i < bytes; i += line) _mm_clflush(c + i);
    _mm_clflush(c + bytes - 1);
    _mm_mfence();
#else
    static const std::vector<unsigned char> other(2 * llc(), 1);
    unsigned sum = 0;
    for (size_t i = 0; i < other.size(); i += line) sum += other[i];
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(bytes);
#endif
}

// Whether the `tables` tables at out are those at in, each sorted: keys
// descending, the same records bit for bit.
bool sorted_from(const datarec *in, const datarec *out, unsigned n, size_t tables) {
    for (size_t k = 0; k < tables; ++k, in += n, out += n) {
        for (unsigned j = 0; j + 1 < n; ++j)
            if (out[j + 1].v > out[j].v) return false;
        if (!permutation(in, out, n)) return false;
    }
    return true;
}

// The inputs of one size and pattern and what the single kernel makes of
// them, which is checked once here.
struct source {
    unsigned n;
    buffer in, want;
    source(unsigned size, size_t tables) : n(size), in(tables * size), want(tables * size) {}
};

// `tables` tables of n records from the self-test's generator, from its
// start state; the other patterns rearrange those keys.  Index j starts at
// position j.  Made once for each size, pattern and pool size.
const source &inputs(unsigned n, pattern p, size_t tables) {
    static std::map<std::tuple<unsigned, int, size_t>, std::unique_ptr<source>> made;
    auto &slot = made[{n, p, tables}];
    if (slot) return *slot;
    slot = std::make_unique<source>(n, tables);
    source &s = *slot;
    randomtables(s.in.data(), n, tables);
    const auto desc = [](const datarec &a, const datarec &b) { return a.v > b.v; };
    for (size_t k = 0; k < tables; ++k) {
        datarec *t = s.in.data() + k * n;
        if (p == sorted) std::sort(t, t + n, desc);
        if (p == reverse) std::sort(t, t + n, [&](auto &a, auto &b) { return desc(b, a); });
        for (unsigned j = 0; j < n; ++j) t[j] = {p == equal ? t[0].v : t[j].v, j};
    }
    std::memcpy(s.want.data(), s.in.data(), s.in.bytes());
    const methods::sortfn sort = kernelof(n).single;
    for (size_t k = 0; k < tables; ++k) sort(s.want.data() + k * n);
    if (!sorted_from(s.in.data(), s.want.data(), n, tables)) {
        (void)std::fprintf(stderr, "bench: sort%u got its own inputs wrong\n", n);
        wrong = true;
    }
    return s;
}

// How a method's output is checked.
enum kind {
    copying,  // the input as it was
    exact,    // our networks: what the single kernel gives, bit for bit
    sorting,  // any sort: keys descending, the same records
};

// One benchmark: `calls` calls of fn on `count` tables each, side by side
// in the work area, refreshed from the next slice of the pool before each
// timed region.
struct area {
    const source &src;
    methods::batchfn fn;
    kind k;
    size_t count, calls, tables, slices;
    bool evict;
    buffer work;
    buffer from;  // the copy's source, as the work area is the sorts'
    size_t slice = 0;

    area(const source &s, methods::batchfn f, kind how, size_t n, size_t c, bool out)
        : src(s),
          fn(f),
          k(how),
          count(n),
          calls(c),
          tables(n * c),
          slices(s.in.size / s.n / tables),
          evict(out),
          work(tables * s.n),
          from(how == copying ? tables * s.n : 0) {
        // Every page of the work area mapped before the first timed region.
        std::memcpy(work.data(), in(0), work.bytes());
    }

    const datarec *in(size_t s) const { return src.in.data() + s * tables * src.n; }
    const datarec *want(size_t s) const { return src.want.data() + s * tables * src.n; }

    bool right(size_t s) const {
        const size_t bytes = work.bytes();
        if (k == copying) return std::memcmp(work.data(), in(s), bytes) == 0;
        if (k == exact) return std::memcmp(work.data(), want(s), bytes) == 0;
        return sorted_from(in(s), work.data(), src.n, tables);
    }
};

// Puts slice s of the pool into a's work area (for a copy, into its
// source), out of every cache if out.
void prepare(area &a, size_t s, bool out) {
    datarec *to = a.k == copying ? a.from.data() : a.work.data();
    std::memcpy(to, a.in(s), a.work.bytes());
    if (out) {
        flush(to, a.work.bytes());
        flush(a.work.data(), a.work.bytes());
    }
}

// The timed work: the copy from its source into the work area, as far from
// the processor as the work area of a sort, or the sort.
void region(area &a) {
    if (a.k == copying) {
        std::memcpy(a.work.data(), a.from.data(), a.work.bytes());
        return;
    }
    for (size_t c = 0; c < a.calls; ++c) a.fn(a.work.data() + c * a.count * a.src.n, a.count);
}

using clk = std::chrono::steady_clock;

// Times the region alone, then checks the last one and, at the first run,
// every slice of the pool.
void run(benchmark::State &st, area &a, bool &checked) {
    benchmark::DoNotOptimize(a.work.data());
    while (st.KeepRunning()) {
        prepare(a, a.slice, a.evict);
        benchmark::ClobberMemory();
        const auto t0 = clk::now();
        region(a);
        benchmark::ClobberMemory();
        const auto t1 = clk::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        a.slice = (a.slice + 1) % a.slices;
    }
    bool ok = a.right((a.slice + a.slices - 1) % a.slices);
    for (size_t s = 0; s < a.slices && ok && !checked; ++s) {
        prepare(a, s, false);
        region(a);
        ok = a.right(s);
    }
    checked = true;
    if (!ok) {
        wrong = true;
        st.SkipWithError("a table came out wrong");
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * a.tables));
    st.counters["tables"] = static_cast<double>(a.tables);  // per iteration, for the report
    st.counters["bytes"] = static_cast<double>(a.work.bytes());
    st.counters["evicted"] = a.evict ? 1 : 0;
}

// Batch functions: each sorts the `count` tables at t.

// One call per table, independent of each other.
template <int n, methods::sortfn fn>
void each(datarec *t, size_t count) {
    for (size_t k = 0; k < count; ++k) fn(t + k * n);
}

// One call per table, each waiting for the one before: the indices of a
// table add up to less than 256 whatever a sort did to their order, so z is
// always 0, but the processor cannot know that before it has loaded every
// index of the sorted table.
template <int n, methods::sortfn fn>
void chain(datarec *t, size_t count) {
    size_t z = 0;
    for (size_t k = 0; k < count; ++k) {
        datarec *r = t + k * n + z;
        fn(r);
        std::uint32_t sum = 0;
        for (int j = 0; j < n; ++j) sum += r[j].idx;
        z = sum >> 8;
    }
}

struct method {
    const char *name;
    kind k;
    methods::batchfn tput[3];  // n = 4, 8, 12; none for the copy
    methods::batchfn lat[3];   // none for a method without a single-table form
    bool swept;                // in the count sweep
    unsigned needs;            // CPU features (sk::features())
};

// f names a template, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
// clang-format off
#define SINGLE(f)                                          \
    {each<4, f<4>>, each<8, f<8>>, each<12, f<12>>},       \
    {chain<4, f<4>>, chain<8, f<8>>, chain<12, f<12>>}
#define BATCH(f) {f<4>, f<8>, f<12>}, {}
// clang-format on
// NOLINTEND(bugprone-macro-parentheses)

const method all[] = {
    {"copy", copying, {}, {}, true, 0},
    {"kernel", exact, SINGLE(methods::kernel), true, 0},
#ifdef SORTKERNELS_PREV
    {"prev", sorting, SINGLE(methods::prev), false, 0},
#endif
    {"pairs", exact, BATCH(methods::pairs), true, 0},
    // here the column paths of this build (sk::paths), from the narrowest
    {"batch", exact, BATCH(methods::batch), true, 0},
    {"std::sort", sorting, SINGLE(methods::stdsort), false, 0},
    {"insertion", sorting, SINGLE(methods::insertion), false, 0},
    {"network", sorting, SINGLE(methods::network), false, 0},
#ifdef SORTKERNELS_HWY
    {"vqsort", sorting, SINGLE(methods::vqsort), false, 0},
#endif
};

#undef SINGLE
#undef BATCH

// The fastest of the repetitions, reported beside their median: on a shared
// machine the slow repetitions are those that shared the core.
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Registers one benchmark: `calls` calls of `count` tables from a pool of
// `tables`, evicted from the caches if the work area is larger than cache.
void add(const std::string &name, kind k, methods::batchfn fn, unsigned n, pattern p, size_t tables,
         size_t count, size_t calls, size_t cache) {
    const bool evict = count * calls * n * sizeof(datarec) > cache;
    auto checked = std::make_shared<bool>(false);
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State &st) {
                                     area a(inputs(n, p, tables), fn, k, count, calls, evict);
                                     run(st, a, *checked);
                                 })
        ->UseManualTime()
        ->ComputeStatistics("min", fastest);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Probes of the processor, for reading the figures above in cycles and
// against the throughput of the instructions the column paths are made of:
// eight instructions a step, each writing its own register, from inputs
// zeroed at the start of the step (zeroing idioms, which need no execution
// unit; the SSE2 probe's without AVX, so that it runs on any CPU).  The
// chain of dependent adds takes one cycle an add, so its time is the clock
// period; the others are as many independent instructions as the processor
// can start.  The AVX ones run only with AVX2.
#define EACH(f) f(3) f(4) f(5) f(6) f(7) f(8) f(9) f(10)
#define MIXED(f, g) f(3) g(4) f(5) g(6) f(7) g(8) f(9) g(10)
#define ZERO "vpxor %%xmm13, %%xmm13, %%xmm13\n\tvpxor %%xmm14, %%xmm14, %%xmm14\n\t"
#define ZEROSSE "xorps %%xmm14, %%xmm14\n\t"
#define ADD(d) "add $1, %[x]\n\t"
#define BLENDV(d) "vblendvps %%ymm13, %%ymm14, %%ymm15, %%ymm" #d "\n\t"
#define CMPPS(d) "vcmpps $6, %%ymm14, %%ymm15, %%ymm" #d "\n\t"
#define PCMPGTD(d) "vpcmpgtd %%ymm14, %%ymm15, %%ymm" #d "\n\t"
#define SHUFPS(d) "vshufps $0x44, %%ymm14, %%ymm15, %%ymm" #d "\n\t"
#define ANDPS(d) "vandps %%ymm14, %%ymm15, %%ymm" #d "\n\t"
#define XORPS(d) "xorps %%xmm14, %%xmm" #d "\n\t"
#define CLOBBERS \
    "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm13", "xmm14", "xmm15"

// x carries the chain of adds from one step to the next.
template <int probe>
void step(std::uint64_t &x) {
    if constexpr (probe == 0) asm volatile(EACH(ADD) : [x] "+r"(x));
    if constexpr (probe == 1) asm volatile(ZERO EACH(BLENDV)::: CLOBBERS);
    if constexpr (probe == 2) asm volatile(ZERO EACH(CMPPS)::: CLOBBERS);
    if constexpr (probe == 3) asm volatile(ZERO EACH(PCMPGTD)::: CLOBBERS);
    if constexpr (probe == 4) asm volatile(ZERO EACH(SHUFPS)::: CLOBBERS);
    if constexpr (probe == 5) asm volatile(ZERO EACH(ANDPS)::: CLOBBERS);
    if constexpr (probe == 6) asm volatile(ZEROSSE EACH(XORPS)::: CLOBBERS);
    if constexpr (probe == 7) asm volatile(ZERO MIXED(BLENDV, CMPPS)::: CLOBBERS);
    if constexpr (probe == 8) asm volatile(ZERO MIXED(BLENDV, SHUFPS)::: CLOBBERS);
    if constexpr (probe == 9) asm volatile(ZERO MIXED(CMPPS, SHUFPS)::: CLOBBERS);
    if constexpr (probe == 10) asm volatile(ZERO MIXED(BLENDV, ANDPS)::: CLOBBERS);
}

template <int probe>
void probed(benchmark::State &st) {
    constexpr int steps = 1000;
    std::uint64_t x = 0;
    for (auto _ : st)
        for (int i = 0; i < steps; ++i) step<probe>(x);
    benchmark::DoNotOptimize(x);
    st.counters["insns"] = 8 * steps;  // per iteration, for the report
}

struct probe {
    const char *name;
    void (*fn)(benchmark::State &);
    unsigned needs;
};

const probe probes[] = {
    {"add-chain", probed<0>, 0},
    {"vblendvps-ymm", probed<1>, sk::avx2},
    {"vcmpps-ymm", probed<2>, sk::avx2},
    {"vpcmpgtd-ymm", probed<3>, sk::avx2},
    {"vshufps-ymm", probed<4>, sk::avx2},
    {"vandps-ymm", probed<5>, sk::avx2},
    {"xorps-xmm", probed<6>, 0},
    {"vblendvps+vcmpps", probed<7>, sk::avx2},
    {"vblendvps+vshufps", probed<8>, sk::avx2},
    {"vcmpps+vshufps", probed<9>, sk::avx2},
    {"vblendvps+vandps", probed<10>, sk::avx2},
};
#undef EACH
#undef MIXED
#undef ZERO
#undef ZEROSSE
#undef ADD
#undef BLENDV
#undef CMPPS
#undef PCMPGTD
#undef SHUFPS
#undef ANDPS
#undef XORPS
#undef CLOBBERS
#endif

// The methods, with this build's column paths before the entry points that
// choose among them, narrowest first.
std::vector<method> methodlist() {
    std::vector<method> ms;
    for (const method &m : all) {
        if (std::strcmp(m.name, "batch") == 0)
            for (std::size_t p = sk::npaths; p-- > 0;) {
                const sk::path &c = sk::paths[p];
                ms.push_back(
                    {c.name, exact, {c.sort(4), c.sort(8), c.sort(12)}, {}, true, c.needs});
            }
        ms.push_back(m);
    }
    return ms;
}

// Every benchmark of the methods this CPU can run.
void addall(unsigned have, size_t cache) {
    const unsigned sizes[] = {4, 8, 12};
    for (const method &m : methodlist()) {
        if ((m.needs & ~have) != 0) continue;
        for (int s = 0; s < 3; ++s)
            for (int p = 0; p < 4; ++p) {
                const std::string name =
                    std::string(m.name) + "/" + std::to_string(sizes[s]) + "/" + patterns[p] + "/";
                const auto pt = static_cast<pattern>(p);
                if (m.tput[s] || m.k == copying)
                    add(name + "throughput", m.k, m.tput[s], sizes[s], pt, pool, pass, 1, cache);
                if (m.lat[s])
                    add(name + "latency", m.k, m.lat[s], sizes[s], pt, pool, pass, 1, cache);
            }
        if (m.swept)
            for (size_t count = 1; count <= sweep; count *= 4)
                add(std::string(m.name) + "/12/random/tables=" + std::to_string(count), m.k,
                    m.tput[2], 12, pattern::random, sweep, count,
                    std::max<size_t>(1, least / count), cache);
    }
#if defined(__GNUC__) && defined(__x86_64__)
    for (const probe &p : probes)
        if ((p.needs & ~have) == 0)
            benchmark::RegisterBenchmark((std::string("probe/") + p.name).c_str(), p.fn)
                ->ComputeStatistics("min", fastest);
#endif
}

}  // namespace

int main(int argc, char **argv) {
    const size_t cache = llc();
    addall(sk::features(), cache);
    benchmark::AddCustomContext("sortkernels_target", sortkernels_target());
    benchmark::AddCustomContext("last_level_cache", std::to_string(cache));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return wrong ? 1 : 0;
}
