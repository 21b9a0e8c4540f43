// Split arrays straight into columns (paths.h's words): the network of
// columns.h on keys and indices read from arrays of their own, with no
// records between.  The words of wires w .. w + 3 of C::lanes tables make
// four columns by the lane moves that make two records' columns (C::pick4),
// so the wires go in and out four at a time: group g is wires 4g .. 4g + 3
// of the keys, and of the indices (two at a time, by the moves of one
// record, C::pick2, below four records).  The last group of a length that
// is no multiple of four reads the last four words, the first of them
// again, and writes them back, the first again with the same bits, so that
// no lone word need move.  An argsort's positions are splats of the wire
// number.  With no index written, no index is moved: the index columns are
// never loaded nor stored, and the compiler leaves out the exchanges that
// nothing reads.  Ascending differs only in the stores: output position r
// of the network is written at n - 1 - r.
#ifndef SORTKERNELS_BATCH_SPLIT_H
#define SORTKERNELS_BATCH_SPLIT_H

#include <algorithm>
#include <cstddef>
#include <utility>

#include "batch/columns.h"
#include "paths.h"

namespace col {

// When each group is loaded and stored, for the schedule of columns.h:
// loaded just before the first comparator of its wires, stored just after
// the last comparator of the wires whose outputs it writes.
template <int n, int live>
struct splitlife {
    using l = life<n, live>;
    static constexpr int width = n >= 4 ? 4 : 2;  // wires a group
    static constexpr int groups = (n + width - 1) / width;
    // The first of the words that group g reads, and of the output
    // positions it writes descending; the wires it loads from 'fresh' on.
    static constexpr int from(int g) { return std::min(width * g, n - width); }
    static constexpr int fresh(int g) { return width * g; }
    static constexpr int loadat(int g) {
        int at = networks::ncomps<n>;
        for (int w = fresh(g); w < from(g) + width; ++w) at = std::min(at, l::first(w));
        return at;
    }
    static constexpr int storeat(int g) {
        int at = -1;
        for (int r = from(g); r < from(g) + width; ++r)
            at = std::max(at, l::last(networks::outwire<n>(r)));
        return at;
    }
    // In place a store writes words that a group may not have read yet:
    // whether, in either order, every group reads them before (each wire's
    // first comparator comes before every output's last, at every length
    // and every live of the paths).
    static constexpr bool readfirst() {
        for (int g = 0; g < groups; ++g)
            for (int r = from(g); r < from(g) + width; ++r)
                for (const int q : {r, n - 1 - r})
                    if (loadat(q / width) > storeat(g)) return false;
        return true;
    }
};

template <int n, int live>
inline constexpr auto splitplan = schedule<n, live, splitlife<n, live>>();

template <class C, int n>
struct splitblock {
    using v = typename C::v;
    using l = splitlife<n, C::live>;
    static constexpr std::size_t stride = n * sizeof(float);  // a table's words to the next's

    // The words of w at p, the block's first word of wire r, as the
    // columns c[r] .. c[r + width - 1], but for those before wire fresh,
    // read a second time and dropped.  Every index a constant, so that the
    // columns stay in registers (an index that varies would put them in
    // memory).
    template <int r, int fresh>
    static VEC_INLINE void pick(const unsigned char *p, v *c) {
        v x[4];
        if constexpr (l::width == 4)
            C::template pick4<stride>(p, x[0], x[1], x[2], x[3]);
        else
            C::template pick2<stride>(p, x[0], x[1]);
        keep<r, fresh>(c, x, std::make_integer_sequence<int, l::width>());
    }
    template <int r, int fresh, int... j>
    static VEC_INLINE void keep(v *c, const v *x, std::integer_sequence<int, j...>) {
        (take<r + j, fresh>(c, x[j]), ...);
    }
    template <int w, int fresh>
    static VEC_INLINE void take(v *c, v x) {
        if constexpr (w >= fresh) c[w] = x;
    }
    // The positions of wires fresh .. r + width - 1.
    template <int r, int fresh, int... j>
    static VEC_INLINE void positions(v *c, std::integer_sequence<int, j...>) {
        (take<r + j, fresh>(c, C::splat(static_cast<unsigned>(r + j))), ...);
    }

    // Group g of the block whose first word is word at of each array.
    template <int g, bool withidx>
    static VEC_INLINE void load(const sk::words &w, std::size_t at, v *k, v *i) {
        constexpr int r = l::from(g), fresh = l::fresh(g);
        const std::size_t off = sizeof(float) * (at + r);
        pick<r, fresh>(w.keys + off, k);
        if constexpr (withidx) {
            if (w.idx)
                pick<r, fresh>(w.idx + off, i);
            else
                positions<r, fresh>(i, std::make_integer_sequence<int, l::width>());
        }
    }

    // Output positions r .. r + width - 1 from the columns of their wires;
    // ascending, at n - 1 - r down, which is the same store with the columns
    // the other way round.
    template <int g, bool withidx>
    static VEC_INLINE void store(const sk::words &w, std::size_t at, const v *k, const v *i) {
        put<l::from(g)>(w.keysout, w.rise, at, k);
        if constexpr (withidx) put<l::from(g)>(w.idxout, w.rise, at, i);
    }
    template <int r>
    static VEC_INLINE void put(unsigned char *p, bool rise, std::size_t at, const v *c) {
        if (!p) return;
        constexpr int x = networks::outwire<n>(r), y = networks::outwire<n>(r + 1);
        unsigned char *down = p + sizeof(float) * (at + n - l::width - r);
        p += sizeof(float) * (at + r);
        if constexpr (l::width == 4) {
            constexpr int z = networks::outwire<n>(r + 2), u = networks::outwire<n>(r + 3);
            if (rise)
                C::template put4<stride>(down, c[u], c[z], c[y], c[x]);
            else
                C::template put4<stride>(p, c[x], c[y], c[z], c[u]);
        } else {
            if (rise)
                C::template put2<stride>(down, c[y], c[x]);
            else
                C::template put2<stride>(p, c[x], c[y]);
        }
    }

    // The block through the whole network, unrolled, in splitplan's order.
    template <bool withidx, int... s>
    static VEC_INLINE void network(const sk::words &w, std::size_t at,
                                   std::integer_sequence<int, s...>) {
        static_assert(splitlife<n, C::live>::readfirst(), "a store would come before a load");
        v k[n], i[n] = {};
        const auto step = [&](auto ss) VEC_LAMBDA {
            constexpr op o = splitplan<n, C::live>.ops[decltype(ss)::value];
            if constexpr (o.what == op::cx) {
                constexpr networks::comparator c = networks::net<n>::comps[o.x];
                C::cx(k[c.a], k[c.b], i[c.a], i[c.b]);
            } else if constexpr (o.what == op::load) {
                load<o.x, withidx>(w, at, k, i);
            } else {
                store<o.x, withidx>(w, at, k, i);
            }
        };
        (step(std::integral_constant<int, s>()), ...);
    }

    // The same as a loop over the comparator list, every group loaded
    // first and stored last.
    template <bool withidx, int... g>
    static VEC_INLINE void looped(const sk::words &w, std::size_t at,
                                  std::integer_sequence<int, g...>) {
        v k[n], i[n] = {};
        (load<g, withidx>(w, at, k, i), ...);
        for (const networks::comparator &c : networks::net<n>::comps)
            C::cx(k[c.a], k[c.b], i[c.a], i[c.b]);
        (store<g, withidx>(w, at, k, i), ...);
    }

    template <bool withidx>
    static VEC_INLINE void one(const sk::words &w, std::size_t at) {
        if constexpr (n <= SORTKERNELS_UNROLL)
            network<withidx>(w, at, std::make_integer_sequence<int, program<n, l::groups>::size>());
        else
            looped<withidx>(w, at, std::make_integer_sequence<int, l::groups>());
    }

    // The whole blocks of C::lanes tables, each fetching the one ahead of
    // it as columns.h's blocks do; returns how many tables that was.  Out
    // of line, so that the two forms of run are two functions, not one
    // twice as long (GCC compiled the file in seven eighths of the time).
    template <bool withidx>
    VEC_NOINLINE static std::size_t all(const sk::words &w, std::size_t count) {
        constexpr std::size_t lanes = C::lanes, step = lanes * n;  // words a block
        constexpr std::size_t ahead =
            std::max<std::size_t>(2, aheadbytes / (step * sizeof(datarec)));
        constexpr auto lines = std::make_index_sequence<(step * sizeof(float) + 63) / 64>();
        std::size_t done = 0;
        for (; count - done >= lanes; done += lanes) {
            if constexpr (n >= fetchfrom)
                if (count - done >= (ahead + 1) * lanes) {
                    const std::size_t there = sizeof(float) * (done + ahead * lanes) * n;
                    prefetch(reinterpret_cast<const char *>(w.keys + there), lines);
                    if (withidx && w.idx)
                        prefetch(reinterpret_cast<const char *>(w.idx + there), lines);
                }
            one<withidx>(w, done * n);
        }
        return done;
    }

    static std::size_t run(const sk::words &w, std::size_t count) {
        return w.idxout ? all<true>(w, count) : all<false>(w, count);
    }
};

// The split arrays of every length through C's columns: a path's splits.
template <class C>
struct splitruns {
    template <int n>
    static constexpr sk::splitbatch at() {
        return &splitblock<C, n>::run;
    }
};
template <class C>
constexpr sk::splits splits() {
    return sk::bylength<sk::splits, splitruns<C>>();
}

}  // namespace col

#endif
