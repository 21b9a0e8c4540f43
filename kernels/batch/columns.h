// The network run across tables: a block of C::lanes tables is turned into
// columns, lane j of k[w] and of i[w] holding the key and the index on wire w
// of table j, so that each comparator of networks.h is one compare-exchange
// of two columns and needs no lane moves at all.  C, one per instruction set
// (batch/<path>.cpp), names the column vector, the comparator on two columns
// and the transposes: of two wires' records into columns (in) and of two
// columns back into two records of each table (out), and of a lone last wire
// of an odd length (in1, out1).  Everything is a template on C, so code built
// for a wider instruction set stays in its own translation unit.
#ifndef SORTKERNELS_BATCH_COLUMNS_H
#define SORTKERNELS_BATCH_COLUMNS_H

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

#include "inline.h"
#include "networks.h"
#include "sortkernels.h"

namespace col {

// The order a block runs the comparators in: step s runs comparator at[s]
// of networks.h.  Comparators on distinct wires commute, so any order that
// keeps each wire's comparators in their order of networks.h leaves the
// same records on every wire.  Of the comparators that are next on both
// their wires, each step takes the one with the fewest wires outside the
// live wires touched last (a wire not yet loaded counts as outside, a wire
// with no comparator left drops out), the first of networks.h on a tie.
// So a block works on a few wires at a time, and with live the wires whose
// columns the registers hold, fewer columns are spilled and reloaded.  With
// live = 0 every step takes the first comparator left: networks.h's order,
// which a length of at most live wires keeps (no column need spill, and
// the portable build's compiler made one of them, n = 5, slower reordered).
template <int n>
struct runorder {
    int at[networks::ncomps<n>];
};

template <int n, int live>
constexpr runorder<n> reorder() {
    using w = networks::net<n>;
    constexpr int m = networks::ncomps<n>, keep = live * int{n > live};  // 0 if n <= live
    runorder<n> o{};
    int next[n] = {}, left[n] = {}, touched[n] = {};  // per wire
    for (int x = 0; x < n; ++x) next[x] = m, touched[x] = -1;
    for (int c = m; c-- > 0;) {
        next[w::comps[c].a] = next[w::comps[c].b] = c;
        ++left[w::comps[c].a], ++left[w::comps[c].b];
    }
    // The wires touched and not done with, the last touched first; the two
    // wires of one step side by side, both as recent.
    int recent[n] = {}, count = 0;
    for (int s = 0; s < m; ++s) {
        bool held[n] = {};
        for (int r = 0, later = 0; r < count; ++r) {
            if (r == 0 || touched[recent[r]] != touched[recent[r - 1]]) later = r;
            held[recent[r]] = later < keep;
        }
        int best = m, cost = 3;
        for (int x = 0; x < n; ++x) {
            const int c = next[x];
            if (c == m || next[w::comps[c].a] != c || next[w::comps[c].b] != c) continue;
            const int k = !held[w::comps[c].a] + !held[w::comps[c].b];
            if (k < cost || (k == cost && c < best)) best = c, cost = k;
        }
        o.at[s] = best;
        const int a = w::comps[best].a, b = w::comps[best].b;
        int kept = 0;
        for (int r = 0; r < count; ++r)
            if (recent[r] != a && recent[r] != b) recent[kept++] = recent[r];
        for (const int x : {a, b}) {
            --left[x], touched[x] = s, next[x] = m;
            for (int c = best + 1; c < m && next[x] == m; ++c)
                if (w::comps[c].a == x || w::comps[c].b == x) next[x] = c;
        }
        const int front = (left[a] > 0) + (left[b] > 0);
        for (int r = kept; r-- > 0;) recent[r + front] = recent[r];
        int f = 0;
        if (left[a]) recent[f++] = a;
        if (left[b]) recent[f++] = b;
        count = kept + front;
    }
    return o;
}

template <int n, int live>
inline constexpr runorder<n> order = reorder<n, live>();

// When each wire is first and last touched, by step of that order.  Wires
// go in and out in groups: group g is wires 2g and 2g + 1, or wire 2g
// alone at the end of an odd length.  A group is loaded just before its
// first comparator and output positions 2g, 2g + 1 stored just after the
// last comparator of their wires, so that columns not yet needed or
// already final take no register.
template <int n, int live>
struct life {
    using w = networks::net<n>;
    static constexpr int groups = (n + 1) / 2;
    static constexpr bool pair(int g) { return 2 * g + 1 < n; }
    static constexpr bool on(int s, int x) {
        const networks::comparator c = w::comps[order<n, live>.at[s]];
        return c.a == x || c.b == x;
    }
    static constexpr int first(int x) {
        int s = 0;
        while (!on(s, x)) ++s;
        return s;
    }
    static constexpr int last(int x) {
        for (int s = networks::ncomps<n>; s-- > 0;)
            if (on(s, x)) return s;
        return -1;
    }
    static constexpr int loadat(int g) {
        return pair(g) ? std::min(first(2 * g), first(2 * g + 1)) : first(2 * g);
    }
    static constexpr int storeat(int g) {
        const int a = last(networks::outwire<n>(2 * g));
        return pair(g) ? std::max(a, last(networks::outwire<n>(2 * g + 1))) : a;
    }
};

// The block's program: every comparator in that order, each group loaded
// just before its first comparator and stored just after its last.  Worked
// out once per length, so that the unrolled network below is one step per
// entry.
struct op {
    enum kind { load, cx, store } what;
    int x;  // the group, or the comparator
};

template <int n, int groups = (n + 1) / 2>
struct program {
    static constexpr int size = 2 * groups + networks::ncomps<n>;
    op ops[size];
    // The store of output positions 2g, 2g + 1 writes the records that the
    // load of group g reads, so it must come after it.
    bool ordered;
};

// The groups' loads and stores of l, life<n, live> or another with its
// members groups, loadat and storeat.
template <int n, int live, class l = life<n, live>>
constexpr program<n, l::groups> schedule() {
    int loadat[l::groups] = {}, storeat[l::groups] = {};
    program<n, l::groups> p{};
    p.ordered = true;
    for (int g = 0; g < l::groups; ++g) {
        loadat[g] = l::loadat(g), storeat[g] = l::storeat(g);
        p.ordered = p.ordered && loadat[g] <= storeat[g];
    }
    int k = 0;
    for (int s = 0; s < networks::ncomps<n>; ++s) {
        for (int g = 0; g < l::groups; ++g)
            if (loadat[g] == s) p.ops[k++] = {op::load, g};
        p.ops[k++] = {op::cx, order<n, live>.at[s]};
        for (int g = 0; g < l::groups; ++g)
            if (storeat[g] == s) p.ops[k++] = {op::store, g};
    }
    return p;
}

template <int n, int live>
inline constexpr program<n> plan = schedule<n, live>();

// The block at t through the whole network, unrolled at compile time: every
// column index is a constant, so the columns can live in registers.
template <class C, int n, int... s>
VEC_INLINE void network(datarec *t, std::integer_sequence<int, s...>) {
    using w = networks::net<n>;
    static_assert(plan<n, C::live>.ordered, "a store would come before its load");
    typename C::v k[n], i[n];
    const auto step = [&](auto ss) VEC_LAMBDA {
        constexpr op o = plan<n, C::live>.ops[decltype(ss)::value];
        if constexpr (o.what == op::cx) {
            constexpr networks::comparator c = w::comps[o.x];
            C::cx(k[c.a], k[c.b], i[c.a], i[c.b]);
        } else {
            constexpr int a = 2 * o.x;
            constexpr bool pair = life<n, C::live>::pair(o.x);
            if constexpr (o.what == op::load && pair) {
                C::template in<n>(t, a, k[a], i[a], k[a + 1], i[a + 1]);
            } else if constexpr (o.what == op::load) {
                C::template in1<n>(t, a, k[a], i[a]);
            } else if constexpr (pair) {
                constexpr int x = networks::outwire<n>(a), y = networks::outwire<n>(a + 1);
                C::template out<n>(t, a, k[x], i[x], k[y], i[y]);
            } else {
                constexpr int x = networks::outwire<n>(a);
                C::template out1<n>(t, a, k[x], i[x]);
            }
        }
    };
    (step(std::integral_constant<int, s>()), ...);
}

// The block at t through the network as a loop over its comparator list,
// every load before the first comparator and every store after the last:
// the same exchanges in the same order, in a fraction of the code.
template <class C, int n>
void looped(datarec *t) {
    typename C::v k[n], i[n];
    for (int w = 0; w + 1 < n; w += 2) C::template in<n>(t, w, k[w], i[w], k[w + 1], i[w + 1]);
    if constexpr (n % 2) C::template in1<n>(t, n - 1, k[n - 1], i[n - 1]);
    for (const networks::comparator &c : networks::net<n>::comps)
        C::cx(k[c.a], k[c.b], i[c.a], i[c.b]);
    for (int r = 0; r + 1 < n; r += 2) {
        const int x = networks::outwire<n>(r), y = networks::outwire<n>(r + 1);
        C::template out<n>(t, r, k[x], i[x], k[y], i[y]);
    }
    if constexpr (n % 2) {
        const int x = networks::outwire<n>(n - 1);
        C::template out1<n>(t, n - 1, k[x], i[x]);
    }
}

// Sorts one block: the C::lanes tables of n records at t, the network
// unrolled up to the length SORTKERNELS_UNROLL, as a loop above it.
template <class C, int n>
VEC_INLINE void block(datarec *t) {
    if constexpr (n <= SORTKERNELS_UNROLL)
        network<C, n>(t, std::make_integer_sequence<int, program<n>::size>());
    else
        looped<C, n>(t);
}

// Tables from this length up are fetched ahead: the batch loops ask for
// the records about aheadbytes past the block they sort, a whole block a
// step, so that a batch from memory waits less on its latency.  On AVX2
// from memory it halved the time at n = 13 to 24 and took a third off at
// n = 12; at n <= 8 it gained nothing and at n = 4 it cost in cache
// (docs/performance.md).
constexpr int fetchfrom = 9;
constexpr std::size_t aheadbytes = 8192;

// Asks for the cache lines of the records at p .. p + bytes - 1, one a
// 64-byte step, unrolled; changes nothing a result depends on.
template <std::size_t... line>
VEC_INLINE void prefetch(const char *p, std::index_sequence<line...>) {
#if defined(_MSC_VER) && !defined(__clang__)
#if defined(_M_X64) || defined(_M_IX86)
    (_mm_prefetch(p + 64 * line, _MM_HINT_T0), ...);
#endif
#else
    (__builtin_prefetch(p + 64 * line), ...);
#endif
}
template <std::size_t count>
VEC_INLINE void prefetch(const datarec *t) {
    constexpr std::size_t bytes = count * sizeof(datarec);
    prefetch(reinterpret_cast<const char *>(t), std::make_index_sequence<(bytes + 63) / 64>());
}

// Sorts by sort(t) each whole block of lanes tables of n records at t;
// returns how many tables that was.  From n = from up, each block asks
// first for the one ahead of it; only blocks that exist are fetched, so
// the last ones are sorted without.
template <std::size_t lanes, int n, int from, class B>
VEC_INLINE std::size_t eachblock(datarec *t, std::size_t count, B sort) {
    constexpr std::size_t step = lanes * n;  // records a block
    constexpr std::size_t ahead = std::max<std::size_t>(2, aheadbytes / (step * sizeof(datarec)));
    std::size_t done = 0;
    if constexpr (n >= from)
        for (; count - done >= (ahead + 1) * lanes; done += lanes, t += step) {
            prefetch<step>(t + ahead * step);
            sort(t);
        }
    for (; count - done >= lanes; done += lanes, t += step) sort(t);
    return done;
}

// One block out of line, so that the two loops of eachblock, where it has
// two, share one copy of the network: half the compile time, for a call a
// block (at most one instruction a table, from n = 9 to 32 on AVX2).
template <class C, int n>
VEC_NOINLINE void oneblock(datarec *t) {
    block<C, n>(t);
}

// Sorts the whole blocks of C::lanes tables of n records at t; returns how
// many tables that was.
template <class C, int n, int from = fetchfrom>
std::size_t blocks(datarec *t, std::size_t count) {
    return eachblock<C::lanes, n, from>(t, count, [](datarec *b) VEC_LAMBDA {
        if constexpr (n >= from)
            oneblock<C, n>(b);
        else
            block<C, n>(b);
    });
}

}  // namespace col

#endif
