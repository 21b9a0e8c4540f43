// The library beside what a user would otherwise write or link, for every
// length of the registry from 2 up, in one binary and one run.  Names are
// method/n/random/mode, the mode one of
//   batch:  one call on 4096 tables side by side, resident in cache;
//   dram:   one call on 2^20 tables, evicted from every cache before it;
//   each:   4096 calls of one table each (count = 1), in cache.
// The methods: the entry point (batch), each path of sk::paths that the CPU
// runs (by name), the kernels of the registry (sortNn, sortN) for their
// lengths, std::sort, insertion sort and Highway's vqsort, and the copy of
// the same bytes, the reference row.  Beside them, for n = 4, 8, 12, 16 and
// 32, the split arrays, mode batch: sortkernels_sort_arrays on keys and
// indices into keys and indices (arrays, the network order), an argsort
// into positions alone (arrays-argsort), the keys alone (arrays-keys), and
// sortkernels_stable on float keys into keys and 32-bit positions, through
// the entry point (stable) and each path (path:stable); the same for f64,
// i32 and i64 keys through the entry point (stable-f64, ...).  They read
// the keys where they lie, a different slice of the pool each time, and
// their outputs are checked as the others' are: the arrays against the
// entry point's records, the stable order against std::stable_sort.
//
// Before each timed region the work area is refreshed from a pool of 16384
// tables, a different slice each time (the dram area is the pool tiled),
// so that no branch predictor learns them; only the sort is timed (manual
// time, a steady clock around the sort alone).  The copy refreshes a source
// area of the same size instead and times the copy of the same bytes from it
// into the work area.  Times are per table.  After timing, the last timed
// region is checked, and at a method's first run every slice of the pool
// too: the library's output must be what one call of the entry point on one
// table gives, bit for bit; the other methods' keys descending and the same
// records as the input.  Any wrong table: exit status 1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "harness.h"
#include "methods.h"
#include "reach.h"
#include "records.h"
#include "registry.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#include <emmintrin.h>
#define BENCH_CLFLUSH 1
#endif

namespace {

constexpr size_t pass = 4096;                  // tables per timed region in cache
constexpr size_t pool = 4 * pass;              // tables in the pool of each length
constexpr size_t big = size_t{1} << 20;        // tables per timed region from DRAM
constexpr size_t line = 64;                    // bytes in a cache line
constexpr size_t fallback = size_t{32} << 20;  // last-level cache when sysfs does not say

bool wrong = false;  // a method's output failed its check: exit status 1

// Bytes of the last-level cache, from sysfs (sysconf reports the host's on
// a VM).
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

// Memory for tables, aligned to a cache line.
struct buffer {
    struct release {
        void operator()(datarec *p) const { ::operator delete (p, std::align_val_t{line}); }
    };
    std::unique_ptr<datarec[], release> p;
    size_t size;  // records
    explicit buffer(size_t records)
        : p(static_cast<datarec *>(::operator new (std::max<size_t>(records, 1) * sizeof(datarec),
                                                   std::align_val_t{line}))),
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

// Whether table out is table in sorted: keys descending, the same records
// bit for bit.
bool sorted_from(const datarec *in, const datarec *out, unsigned n) {
    for (unsigned j = 0; j + 1 < n; ++j)
        if (out[j + 1].v > out[j].v) return false;
    return permutation(in, out, n);
}

// The pool of one length and what one call of the entry point on one table
// makes of each table, which must be a sort of it.
struct source {
    unsigned n;
    buffer in, want;
    explicit source(unsigned size) : n(size), in(pool * size), want(pool * size) {}
};

// The pool of n records: tables from the self-test's generator, from its
// start state, index j at position j.  Made once for each length.
const source &inputs(unsigned n) {
    static std::map<unsigned, std::unique_ptr<source>> made;
    auto &slot = made[n];
    if (slot) return *slot;
    slot = std::make_unique<source>(n);
    source &s = *slot;
    randomtables(s.in.data(), n, pool);
    std::memcpy(s.want.data(), s.in.data(), s.in.bytes());
    for (size_t k = 0; k < pool; ++k) {
        datarec *t = s.want.data() + k * n;
        reach::batch(t, n, 1);
        if (!sorted_from(s.in.data() + k * n, t, n)) {
            (void)std::fprintf(stderr, "bench: the entry point got table %zu of %u wrong\n", k, n);
            wrong = true;
        }
    }
    return s;
}

// How a method's output is checked.
enum kind {
    copying,  // the input as it was
    exact,    // the library: what one call on one table gives, bit for bit
    sorting,  // any sort: keys descending, the same records
};

// Sorts `count` tables of n records at t.
using batchfn = void (*)(datarec *t, unsigned n, size_t count, const void *arg);

// One benchmark: one timed region sorts `tables` tables side by side in the
// work area, refreshed before each region: from the next slice of the pool,
// or for more tables than the pool holds from the whole pool tiled.
struct area {
    const source &src;
    batchfn fn;
    const void *arg;
    kind k;
    size_t tables, slices;
    bool evict;
    buffer work;
    buffer from;  // the copy's source, as the work area is the sorts'
    size_t slice = 0;

    area(const source &s, batchfn f, const void *a, kind how, size_t t, bool out)
        : src(s),
          fn(f),
          arg(a),
          k(how),
          tables(t),
          slices(t < pool ? pool / t : 1),
          evict(out),
          work(t * s.n),
          from(how == copying ? t * s.n : 0) {
        fill(work.data(), 0);  // every page mapped before the first timed region
    }

    // The first table of slice s in the pool.
    size_t first(size_t s) const { return tables < pool ? s * tables : 0; }

    // Slice s into `to`, the pool repeated where the area is larger.
    void fill(datarec *to, size_t s) const {
        const unsigned n = src.n;
        for (size_t done = 0; done < tables;) {
            const size_t now = std::min(tables - done, pool - first(s));
            std::memcpy(to + done * n, src.in.data() + first(s) * n, now * n * sizeof(datarec));
            done += now;
        }
    }

    bool right(size_t s) const {
        const unsigned n = src.n;
        for (size_t t = 0; t < tables; ++t) {
            const size_t p = (first(s) + t) % pool;
            const datarec *got = work.data() + t * n, *in = src.in.data() + p * n;
            const size_t bytes = n * sizeof(datarec);
            const bool ok = k == copying ? std::memcmp(got, in, bytes) == 0
                            : k == exact ? std::memcmp(got, src.want.data() + p * n, bytes) == 0
                                         : sorted_from(in, got, n);
            if (!ok) return false;
        }
        return true;
    }
};

// Puts slice s of the pool into a's work area (for a copy, into its
// source), out of every cache if out.
void prepare(area &a, size_t s, bool out) {
    datarec *to = a.k == copying ? a.from.data() : a.work.data();
    a.fill(to, s);
    if (out) {
        flush(to, a.work.bytes());
        flush(a.work.data(), a.work.bytes());
    }
}

// The timed work: the copy from its source into the work area, or the sort.
void region(area &a) {
    if (a.k == copying)
        std::memcpy(a.work.data(), a.from.data(), a.work.bytes());
    else
        a.fn(a.work.data(), a.src.n, a.tables, a.arg);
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
    st.counters["tables"] = static_cast<double>(a.tables);  // per region, for the report
    st.counters["bytes"] = static_cast<double>(a.work.bytes());
    st.counters["evicted"] = a.evict ? 1 : 0;
}

// The ways to sort: arg is what the function needs besides the tables.

// The entry point, one call for all tables.
void entry(datarec *t, unsigned n, size_t count, const void *) { reach::batch(t, n, count); }

// The entry point, one call per table.
void entryeach(datarec *t, unsigned n, size_t count, const void *) {
    for (size_t k = 0; k < count; ++k) reach::batch(t + k * n, n, 1);
}

// Path arg (an sk::path), one call for all tables.
void path(datarec *t, unsigned n, size_t count, const void *arg) {
    reach::onpath(*static_cast<const sk::path *>(arg), t, n, count);
}

// Path arg, one call per table.
void patheach(datarec *t, unsigned n, size_t count, const void *arg) {
    const sk::path &p = *static_cast<const sk::path *>(arg);
    for (size_t k = 0; k < count; ++k) reach::onpath(p, t + k * n, n, 1);
}

// The registry's batch function of n records (arg: the kernelinfo).
void kernelbatch(datarec *t, unsigned, size_t count, const void *arg) {
    static_cast<const kernelinfo *>(arg)->batch(t, count);
}

// One call per table of a single-table function (arg: a methods::sortfn or
// the kernelinfo's single kernel).
void each(datarec *t, unsigned n, size_t count, const void *arg) {
    const methods::sortfn f = *static_cast<const methods::sortfn *>(arg);
    for (size_t k = 0; k < count; ++k) f(t + k * n);
}

// The fastest of the repetitions, reported beside their median: on a shared
// machine the slow repetitions are those that shared the core.
double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// Registers method/n/random/mode.
void add(const std::string &method, unsigned n, const char *mode, kind k, batchfn fn,
         const void *arg, size_t tables, size_t cache) {
    const bool evict = tables * n * sizeof(datarec) > cache;
    auto checked = std::make_shared<bool>(false);
    const std::string name = method + "/" + std::to_string(n) + "/random/" + mode;
    auto *b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &st) {
        area a(inputs(n), fn, arg, k, tables, evict);
        run(st, a, *checked);
    });
    b->UseManualTime()->ComputeStatistics("min", fastest);
    // A region from DRAM takes milliseconds: one a repetition is enough.
    if (evict) b->Iterations(1);
}

// The single-table methods other than the library's, by name.
struct rival {
    const char *name;
    const methods::sortfn *bylength;
};

template <class m>
constexpr rival of(const char *name) {
    return {name, methods::bylength<m>.data()};
}

const rival rivals[] = {
    of<methods::stdsort>("std::sort"),
    of<methods::insertion>("insertion"),
#ifdef SORTKERNELS_HWY
    of<methods::vqsort>("vqsort"),
#endif
};

// Every benchmark that this CPU can run.
void addall(unsigned have, size_t cache) {
    for (const lengthinfo &l : lengths) {
        const unsigned n = l.n;
        if (n < reach::shortest) continue;
        add("copy", n, "batch", copying, nullptr, nullptr, pass, cache);
        add("copy", n, "dram", copying, nullptr, nullptr, big, cache);
        add("batch", n, "batch", exact, entry, nullptr, pass, cache);
        add("batch", n, "dram", exact, entry, nullptr, big, cache);
        add("batch", n, "each", exact, entryeach, nullptr, pass, cache);
        for (std::size_t p = 0; p < sk::npaths; ++p) {
            const sk::path &c = sk::paths[p];
            if ((c.needs & ~have) != 0) continue;
            add(c.name, n, "batch", exact, path, &c, pass, cache);
            add(c.name, n, "dram", exact, path, &c, big, cache);
            add(c.name, n, "each", exact, patheach, &c, pass, cache);
        }
        if (const kernelinfo *ki = l.kernel) {
            add("sortNn", n, "batch", exact, kernelbatch, ki, pass, cache);
            add("sortN", n, "each", exact, each, &ki->single, pass, cache);
        }
        for (const rival &r : rivals)
            add(r.name, n, "each", sorting, each, &r.bylength[n], pass, cache);
    }
}

// The split arrays: the pool's keys (as keys of type T) and indices apart,
// sorted from a slice of the pool into outputs of their own.
template <class T>
struct split {
    unsigned n;
    std::vector<T> keys, kout;
    std::vector<uint32_t> idx, iout;
    std::vector<datarec> want;  // the arrays' records, from the entry point

    explicit split(const source &s)
        : n(s.n), keys(pool * s.n), kout(pass * s.n), idx(pool * s.n), iout(pass * s.n) {
        for (size_t k = 0; k < pool * n; ++k) {
            const datarec &r = s.in.data()[k];
            uint32_t b;
            std::memcpy(&b, &r.v, sizeof b);
            if constexpr (std::is_same_v<T, float>)
                keys[k] = r.v;
            else if constexpr (std::is_floating_point_v<T>)
                keys[k] = static_cast<T>(r.v);
            else  // integers with ties: the key's top bits
                keys[k] = static_cast<T>(static_cast<T>(b >> 20) - (T(1) << 11));
            idx[k] = r.idx;
        }
        if constexpr (std::is_same_v<T, float>)
            want.assign(s.want.data(), s.want.data() + pool * n);
    }
};

template <class T>
constexpr int typecode() {
    if constexpr (std::is_same_v<T, float>) return SORTKERNELS_F32;
    if constexpr (std::is_same_v<T, double>) return SORTKERNELS_F64;
    if constexpr (std::is_same_v<T, int32_t>) return SORTKERNELS_I32;
    return SORTKERNELS_I64;
}

template <class T>
bool nankey(T x) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isnan(x);
    else
        return false;
}

// The stable order's model: positions by key descending, ties in order,
// NaN last.
template <class T>
bool stablefrom(const T *in, const T *kout, const uint32_t *pos, unsigned n) {
    std::vector<uint32_t> p(n);
    for (unsigned i = 0; i < n; ++i) p[i] = i;
    std::stable_sort(p.begin(), p.end(), [&](uint32_t a, uint32_t b) {
        return !nankey(in[a]) && (nankey(in[b]) || in[a] > in[b]);
    });
    for (unsigned i = 0; i < n; ++i)
        if (pos[i] != p[i] || std::memcmp(&kout[i], &in[p[i]], sizeof(T)) != 0) return false;
    return true;
}

// A split-array method: the network order's arrays (keys and indices in and
// out), its argsort (positions out, no keys) and its keys alone; the stable
// order through the entry point, or through path p.
enum class splitway { arrays, argsort, keys, stable, pathstable };

template <class T>
void splitrun(benchmark::State &st, split<T> &c, splitway how, const sk::path *p) {
    const unsigned n = c.n;
    const size_t slices = pool / pass;
    const bool network =
        how == splitway::arrays || how == splitway::argsort || how == splitway::keys;
    auto sort = [&](size_t s) {
        const T *k = c.keys.data() + s * pass * n;
        if constexpr (!std::is_same_v<T, float>)
            if (network) return;
        const float *fk = reinterpret_cast<const float *>(k);
        float *fout = reinterpret_cast<float *>(c.kout.data());
        switch (how) {
        case splitway::arrays:
            sortkernels_sort_arrays(fk, c.idx.data() + s * pass * n, fout, c.iout.data(), n, pass,
                                    0);
            break;
        case splitway::argsort:
            sortkernels_sort_arrays(fk, nullptr, nullptr, c.iout.data(), n, pass, 0);
            break;
        case splitway::keys: sortkernels_sort_arrays(fk, nullptr, fout, nullptr, n, pass, 0); break;
        case splitway::stable:
            sortkernels_stable(typecode<T>(), k, c.kout.data(), c.iout.data(), n, pass, 0);
            break;
        case splitway::pathstable:
            p->stable->run[typecode<T>() - SORTKERNELS_F32](k, c.kout.data(), c.iout.data(), n,
                                                            pass, 0);
            break;
        }
    };
    auto right = [&](size_t s) {
        for (size_t t = 0; t < pass; ++t) {
            const size_t at = (s * pass + t) * n;
            const T *ko = c.kout.data() + t * n;
            const uint32_t *io = c.iout.data() + t * n;
            if (how == splitway::arrays || how == splitway::keys) {
                for (unsigned i = 0; i < n; ++i)
                    if (std::memcmp(&ko[i], &c.want[at + i].v, sizeof(float)) != 0 ||
                        (how == splitway::arrays && io[i] != c.want[at + i].idx))
                        return false;
            } else if (how == splitway::argsort) {
                // Each position names the record the entry point put there.
                for (unsigned i = 0; i < n; ++i)
                    if (io[i] >= n || c.idx[at + io[i]] != c.want[at + i].idx) return false;
            } else if (!stablefrom(c.keys.data() + at, ko, io, n)) {
                return false;
            }
        }
        return true;
    };
    size_t slice = 0;
    for (auto _ : st) {
        benchmark::ClobberMemory();
        const auto t0 = clk::now();
        sort(slice);
        benchmark::ClobberMemory();
        const auto t1 = clk::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        slice = (slice + 1) % slices;
    }
    bool ok = right((slice + slices - 1) % slices);
    for (size_t s = 0; s < slices && ok; ++s) {
        sort(s);
        ok = right(s);
    }
    if (!ok) {
        wrong = true;
        st.SkipWithError("a table came out wrong");
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * pass));
    st.counters["tables"] = static_cast<double>(pass);
}

// The split arrays of n keys of type T, made at the first run.
template <class T>
split<T> &splits(unsigned n) {
    static std::map<unsigned, std::unique_ptr<split<T>>> made;
    auto &slot = made[n];
    if (!slot) slot = std::make_unique<split<T>>(inputs(n));
    return *slot;
}

template <class T>
void addsplit(const std::string &method, unsigned n, splitway how, const sk::path *p) {
    const std::string name = method + "/" + std::to_string(n) + "/random/batch";
    benchmark::RegisterBenchmark(name.c_str(),
                                 [=](benchmark::State &st) { splitrun(st, splits<T>(n), how, p); })
        ->UseManualTime()
        ->ComputeStatistics("min", fastest);
}

void addsplits(unsigned have) {
    for (const unsigned n : {4u, 8u, 12u, 16u, 32u}) {
        addsplit<float>("arrays", n, splitway::arrays, nullptr);
        addsplit<float>("arrays-argsort", n, splitway::argsort, nullptr);
        addsplit<float>("arrays-keys", n, splitway::keys, nullptr);
        addsplit<float>("stable", n, splitway::stable, nullptr);
        for (std::size_t p = 0; p < sk::npaths; ++p)
            if ((sk::paths[p].needs & ~have) == 0)
                addsplit<float>(std::string(sk::paths[p].name) + ":stable", n, splitway::pathstable,
                                &sk::paths[p]);
        addsplit<double>("stable-f64", n, splitway::stable, nullptr);
        addsplit<int32_t>("stable-i32", n, splitway::stable, nullptr);
        addsplit<int64_t>("stable-i64", n, splitway::stable, nullptr);
    }
}

// The comparators of each length's network, for the report's floor.
std::string comparators() {
    std::string s;
    for (const lengthinfo &l : lengths)
        s += (s.empty() ? "" : ",") + std::to_string(l.n) + ":" +
             std::to_string(reach::comparators(l.n));
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    const size_t cache = llc();
    addall(sk::features(), cache);
    addsplits(sk::features());
    benchmark::AddCustomContext("sortkernels_target", sortkernels_target());
    benchmark::AddCustomContext("last_level_cache", std::to_string(cache));
    benchmark::AddCustomContext("comparators", comparators());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return wrong ? 1 : 0;
}
