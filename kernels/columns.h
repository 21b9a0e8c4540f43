// The network run across tables: a block of C::lanes tables is turned into
// columns, lane j of k[w] and of i[w] holding the key and the index on wire w
// of table j, so that each comparator of wires.h is one compare-exchange of
// two columns and needs no lane moves at all.  C, one per instruction set
// (col/), names the column vector, the comparator on two columns and
// the transposes of two wires into columns (in) and of two columns back into
// two records of each table (out).  Everything is a
// template on C, so code built for a wider instruction set stays in its own
// translation unit.
#ifndef SORTKERNELS_COLUMNS_H
#define SORTKERNELS_COLUMNS_H

#include <cstddef>
#include <utility>

#include "inline.h"
#include "sortkernels.h"
#include "wires.h"

namespace col {

// When each wire is first and last touched, by comparator number: a pair of
// wires is loaded just before its first comparator and a pair of outputs
// stored just after the last comparator of its two wires, so that columns
// not yet needed or already final take no register.
template <int n>
struct life {
    using w = wires::net<n>;
    static constexpr int first(int x) {
        int c = 0;
        while (w::comps[c].a != x && w::comps[c].b != x) ++c;
        return c;
    }
    static constexpr int last(int x) {
        int c = wires::length(w::comps) - 1;
        while (w::comps[c].a != x && w::comps[c].b != x) --c;
        return c;
    }
    static constexpr int min(int a, int b) { return a < b ? a : b; }
    static constexpr int max(int a, int b) { return a < b ? b : a; }
    // Pair p: wires 2p and 2p + 1 in, output positions 2p and 2p + 1 out.
    static constexpr int loadat(int p) { return min(first(2 * p), first(2 * p + 1)); }
    static constexpr int storeat(int p) {
        return max(last(w::out[2 * p]), last(w::out[2 * p + 1]));
    }
    // Every load comes before every store, which may write records that a
    // load would read.
    static constexpr bool ordered() {
        int l = 0, s = wires::length(w::comps);
        for (int p = 0; p < n / 2; ++p) l = max(l, loadat(p)), s = min(s, storeat(p));
        return l <= s;
    }
};

// Comparator c, with the loads that must come before it and the stores that
// may follow it.
template <class C, int n, int c, int... p>
VEC_INLINE void step(datarec *t, typename C::v (&k)[n], typename C::v (&i)[n],
                     std::integer_sequence<int, p...>) {
    using w = wires::net<n>;
    using l = life<n>;
    ((l::loadat(p) == c
          ? C::template in<n>(t, 2 * p, k[2 * p], i[2 * p], k[2 * p + 1], i[2 * p + 1])
          : void()),
     ...);
    C::cx(k[w::comps[c].a], k[w::comps[c].b], i[w::comps[c].a], i[w::comps[c].b]);
    ((l::storeat(p) == c ? C::template out<n>(t, 2 * p, k[w::out[2 * p]], i[w::out[2 * p]],
                                              k[w::out[2 * p + 1]], i[w::out[2 * p + 1]])
                         : void()),
     ...);
}

// The block at t through the whole network, unrolled at compile time: every
// column index is a constant, so the columns can live in registers.
template <class C, int n, int... c>
VEC_INLINE void network(datarec *t, std::integer_sequence<int, c...>) {
    static_assert(life<n>::ordered(), "a store would come before a load");
    typename C::v k[n], i[n];
    (step<C, n, c>(t, k, i, std::make_integer_sequence<int, n / 2>()), ...);
}

// Sorts one block: the C::lanes tables of n records at t.
template <class C, int n>
VEC_INLINE void block(datarec *t) {
    network<C, n>(t, std::make_integer_sequence<int, wires::ncomps<n>>());
}

// Sorts the whole blocks of C::lanes tables of n records at t; returns how
// many tables that was.
template <class C, int n>
std::size_t blocks(datarec *t, std::size_t count) {
    std::size_t done = 0;
    for (; count - done >= C::lanes; done += C::lanes, t += C::lanes * n) block<C, n>(t);
    return done;
}

}  // namespace col

#endif
