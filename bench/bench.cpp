// Our kernels beside what a user would otherwise write or link, in one
// binary and one run.  Names are method/size/pattern/mode:
//   throughput: a pass sorts `pass` independent tables resident in cache,
//               so the processor may overlap one sort with the next;
//   latency:    each sort's table address depends on the previous sort's
//               output, so every sort waits for the one before.
// A pass first copies its unsorted tables from a pool of `pool` tables into
// the work area, a different slice each pass: the pool is large enough that
// no branch predictor learns the inputs, the work area small enough to stay
// in cache (24 KiB for n = 12).  The copy method does only that and is the
// reference row.  Times are per table.  After timing, the work area is
// checked, and so is every other slice, sorted by the same method: keys
// descending and the same records as the input, bit for bit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "methods.h"
#include "records.h"

namespace {

constexpr size_t pass = 256;    // tables per pass: 24 KiB for n = 12
constexpr size_t pool = 16384;  // tables in the pool

bool wrong = false;  // a method's output failed its check: exit status 1

enum pattern { random, sorted, reverse, equal };
const char *const patterns[] = {"random", "sorted", "reverse", "equal"};

// `pool` tables of n records from the self-test's generator, from its start
// state; the other patterns rearrange those keys.  Index j starts at
// position j.  Made once for each size and pattern.
const std::vector<datarec> &inputs(unsigned n, pattern p) {
    static std::vector<datarec> made[13][4];
    std::vector<datarec> &in = made[n][p];
    if (!in.empty()) return in;
    in.resize(pool * n);
    randomtables(in.data(), n, pool);
    const auto desc = [](const datarec &a, const datarec &b) { return a.v > b.v; };
    for (size_t k = 0; k < pool; ++k) {
        datarec *t = &in[k * n];
        if (p == sorted) std::sort(t, t + n, desc);
        if (p == reverse) std::sort(t, t + n, [&](auto &a, auto &b) { return desc(b, a); });
        for (unsigned j = 0; j < n; ++j) t[j] = {p == equal ? t[0].v : t[j].v, j};
    }
    return in;
}

// Whether the `pass` tables at out are those at in, each sorted.  The copy
// method leaves them unsorted and is checked for equality alone.
bool sorted_from(const datarec *in, const datarec *out, unsigned n, bool sorts) {
    for (size_t k = 0; k < pass; ++k) {
        const datarec *t = out + k * n;
        if (sorts)
            for (unsigned j = 0; j + 1 < n; ++j)
                if (t[j + 1].v > t[j].v) return false;
        if (!permutation(in + k * n, t, n)) return false;
    }
    return true;
}

// The input and work area of one benchmark; slice s of the pool is tables
// s * pass onwards.
struct tables {
    unsigned n;
    const std::vector<datarec> &in;
    std::vector<datarec> work;
    size_t slice = 0;

    tables(unsigned size, pattern p) : n(size), in(inputs(size, p)), work(pass * size) {}
    const datarec *at(size_t s) const { return &in[s * pass * n]; }
    // Copies the next slice into the work area.
    void refresh() {
        std::memcpy(work.data(), at(slice), work.size() * sizeof work[0]);
        slice = (slice + 1) % (pool / pass);
    }
};

// Checks the last timed pass, then runs the pass function over every slice
// of the pool and checks each.
template <void (*sortpass)(datarec *)>
void finish(benchmark::State &st, tables &ts, bool sorts) {
    const size_t last = (ts.slice + pool / pass - 1) % (pool / pass);
    bool ok = sorted_from(ts.at(last), ts.work.data(), ts.n, sorts);
    for (size_t s = 0; s < pool / pass && ok; ++s) {
        ts.slice = s;
        ts.refresh();
        sortpass(ts.work.data());
        ok = sorted_from(ts.at(s), ts.work.data(), ts.n, sorts);
    }
    if (!ok) {
        wrong = true;
        st.SkipWithError("a table came out wrong");
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * pass));
    st.counters["tables"] = pass;  // per iteration, for the report
}

// Pass functions: each sorts the `pass` tables at t.

// One call per table, independent of each other.
template <int n, methods::sortfn fn>
void each(datarec *t) {
    for (size_t k = 0; k < pass; ++k) fn(t + k * n);
}

// One call of the batch entry point for all.
template <int n>
void batched(datarec *t) {
    methods::batch<n>(t, pass);
}

// One call per table, each waiting for the one before: the indices of a
// table add up to less than 256 whatever a sort did to their order, so z is
// always 0, but the processor cannot know that before it has loaded every
// index of the sorted table.
template <int n, methods::sortfn fn>
void chain(datarec *t) {
    size_t z = 0;
    for (size_t k = 0; k < pass; ++k) {
        datarec *r = t + k * n + z;
        fn(r);
        std::uint32_t sum = 0;
        for (int j = 0; j < n; ++j) sum += r[j].idx;
        z = sum >> 8;
    }
}

template <int n, void (*sortpass)(datarec *)>
void timed(benchmark::State &st, pattern p, bool sorts) {
    tables ts(n, p);
    for (auto _ : st) {
        ts.refresh();
        sortpass(ts.work.data());
        benchmark::DoNotOptimize(ts.work.data());
        benchmark::ClobberMemory();
    }
    finish<sortpass>(st, ts, sorts);
}

using runner = void (*)(benchmark::State &, pattern, bool);

struct method {
    const char *name;
    bool sorts;
    runner tput[3];  // n = 4, 8, 12
    runner lat[3];   // none for a method without a single-table form
};

// f names a template, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
// clang-format off
#define SINGLE(f)                                                                       \
    {timed<4, each<4, f<4>>>, timed<8, each<8, f<8>>>, timed<12, each<12, f<12>>>},     \
    {timed<4, chain<4, f<4>>>, timed<8, chain<8, f<8>>>, timed<12, chain<12, f<12>>>}
// clang-format on
// NOLINTEND(bugprone-macro-parentheses)

const method all[] = {
    {"copy", false, SINGLE(methods::copy)},
    {"kernel", true, SINGLE(methods::kernel)},
    {"batch", true, {timed<4, batched<4>>, timed<8, batched<8>>, timed<12, batched<12>>}, {}},
    {"std::sort", true, SINGLE(methods::stdsort)},
    {"insertion", true, SINGLE(methods::insertion)},
    {"network", true, SINGLE(methods::network)},
#ifdef SORTKERNELS_HWY
    {"vqsort", true, SINGLE(methods::vqsort)},
#endif
};

#undef SINGLE

}  // namespace

int main(int argc, char **argv) {
    const unsigned sizes[] = {4, 8, 12};
    for (int mode = 0; mode < 2; ++mode)
        for (const method &m : all)
            for (int s = 0; s < 3; ++s)
                for (int p = 0; p < 4; ++p) {
                    const runner r = mode == 0 ? m.tput[s] : m.lat[s];
                    if (!r) continue;
                    const std::string name = std::string(m.name) + "/" + std::to_string(sizes[s]) +
                                             "/" + patterns[p] +
                                             (mode == 0 ? "/throughput" : "/latency");
                    const bool sorts = m.sorts;
                    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
                        r(st, static_cast<pattern>(p), sorts);
                    });
                }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return wrong ? 1 : 0;
}
