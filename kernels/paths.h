// The ways to sort many tables.  A path sorts count consecutive tables of n
// records, each exactly as the one network of that length leaves it; the
// entry points run the path chosen once for this process.  The paths are
// those of paths.list that this build's CPU has (the generated paths.inc).
#ifndef SORTKERNELS_PATHS_H
#define SORTKERNELS_PATHS_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "networks.h"
#include "sortkernels.h"

namespace sk {

using batch = void (*)(datarec *t, std::size_t count);

// What a path does for each length: sort[n] sorts tables of n records, null
// for a length that has no network.
struct sorts {
    batch sort[SORTKERNELS_MAXN + 1];
};

// What a path does in the stable order: run[type - SORTKERNELS_F32] sorts
// count rows of n keys of that type, 2 <= n <= SORTKERNELS_MAXN
// (stable/engine.h).
using rowsort = void (*)(const void *keys, void *keys_out, void *pos_out, std::size_t n,
                         std::size_t count, unsigned flags);
// As many as the key types of stable/keys.h, which the engine checks, so
// that what includes this needs nothing of the keys.
constexpr int keytypes = SORTKERNELS_U64 - SORTKERNELS_F32 + 1;
struct stables {
    rowsort run[keytypes];
};

// A table by length, T one array of an entry for each n from 0 to
// SORTKERNELS_MAXN: F::at<n>() where n has a network, null (or zero) where
// it has none.  Every path's tables are made so.
template <class F, int n>
constexpr auto entry() {
    if constexpr (networks::known<n>::value)
        return F::template at<n>();
    else
        return decltype(F::template at<2>()){};
}
template <class T, class F, int... n>
constexpr T bylength(std::integer_sequence<int, n...>) {
    return {{entry<F, n>()...}};
}
template <class T, class F>
constexpr T bylength() {
    return bylength<T, F>(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());
}

// P::run<n> for every length that has a network: what a path's file defines.
template <class P>
struct runs {
    template <int n>
    static constexpr batch at() {
        return &P::template run<n>;
    }
};
template <class P>
constexpr sorts every() {
    return bylength<sorts, runs<P>>();
}

// Tables held as separate arrays of keys and of indices, 4-byte words with
// no alignment: word w of table j at keys + 4 (j n + w), of the indices
// the same.  An output may be its own input exactly; none meets another.
struct words {
    const unsigned char *keys;
    const unsigned char *idx;  // null: each record's position in its table
    unsigned char *keysout;    // null: no keys written
    unsigned char *idxout;     // null: no indices written, nor moved
    bool rise;                 // ascending: each table written last first
};

// What a path does for split arrays: split[n] sorts the whole blocks of
// its tables of n and returns how many tables that was, the rest being
// left to the records (sortkernels_sort_arrays); null for a length it
// leaves to them altogether.
using splitbatch = std::size_t (*)(const words &w, std::size_t count);
struct splits {
    splitbatch sort[SORTKERNELS_MAXN + 1];
};

// sortkernels_sort_arrays' way for what the columns leave, and for n = 1:
// count tables of n interleaved into records a block at a time on the
// stack, sorted by sortkernels_sort and written back out (arrays.cpp).
// The arguments as sortkernels_sort_arrays takes them, checked; rev for
// ascending.  Returns what sortkernels_sort returned, 0 for success.
int byrecords(const float *keys, const std::uint32_t *idx, float *keys_out, std::uint32_t *idx_out,
              std::size_t n, std::size_t count, bool rev);

// CPU features the dispatch tests for: the "needs" of paths.list.
constexpr unsigned none = 0;
constexpr unsigned avx2 = 1u << 0;
constexpr unsigned avx512 = 1u << 1;  // F, BW, DQ and VL

struct path {
    const char *name;       // as sortkernels_target() returns it
    unsigned needs;         // features the CPU and the OS must support
    const sorts *table;     // what its file batch/<name>.cpp defines
    const stables *stable;  // and for the stable order
    const splits *split;    // and for split arrays
    batch sort(std::size_t n) const { return table->sort[n]; }
};

// Each path's file defines its sorts, sk::<name>path, and those of split
// arrays, sk::<name>split; stable/path.cpp.in, made into a file for each
// path, its sk::<name>stable.
#define SK_PATH(name, needs)         \
    extern const sorts name##path;   \
    extern const splits name##split; \
    extern const stables name##stable;
#include "paths.inc"
#undef SK_PATH

// Two tables at a time through the single kernel's network, step by step;
// an odd table at the end alone (single/sort4.cpp, sort8.cpp, sort12.cpp; in
// the portable build one table after another, batch/scalar.cpp).
template <int n>
void pairs(datarec *t, std::size_t count);
template <>
void pairs<4>(datarec *t, std::size_t count);
template <>
void pairs<8>(datarec *t, std::size_t count);
template <>
void pairs<12>(datarec *t, std::size_t count);

// This build's paths, best first; the last needs no feature.
extern const path paths[];
extern const std::size_t npaths;

// The features of this CPU and OS.
unsigned features();

// The best of the paths that the features allow, no better than the one
// named cap; cap null or naming no path exactly caps nothing.
const path &choose(const char *cap, unsigned have);

// The path of this process: chosen at the first call, capped by the
// environment variable SORTKERNELS_TARGET, the same ever after.
const path &current();

}  // namespace sk

#endif
