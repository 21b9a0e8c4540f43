// The network run across tables: a block of C::lanes tables is turned into
// columns, lane j of k[w] and of i[w] holding the key and the index on wire w
// of table j, so that each comparator of wires.h is one compare-exchange of
// two columns and needs no lane moves at all.  C, one per instruction set
// (col/), names the column vector, the compare rule, the masked exchange and
// the transposes into columns and back in the output order.  Everything is a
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

// Comparator (a, b) in every lane: keys and indices exchange under one mask.
template <class C, class V>
VEC_INLINE void cx(V &ka, V &kb, V &ia, V &ib) {
    const V m = C::exch(ka, kb);
    C::xswap(ka, kb, m);
    C::xswap(ia, ib, m);
}

// Every comparator of the network in order, unrolled at compile time.
template <class C, int n, std::size_t... c>
VEC_INLINE void network(typename C::v (&k)[n], typename C::v (&i)[n], std::index_sequence<c...>) {
    using w = wires::net<n>;
    (cx<C>(k[w::comps[c].a], k[w::comps[c].b], i[w::comps[c].a], i[w::comps[c].b]), ...);
}

// Sorts the whole blocks of C::lanes tables of n records at t; returns how
// many tables that was.
template <class C, int n>
std::size_t blocks(datarec *t, std::size_t count) {
    std::size_t done = 0;
    for (; count - done >= C::lanes; done += C::lanes, t += C::lanes * n) {
        typename C::v k[n], i[n];
        C::template load<n>(t, k, i);
        network<C, n>(k, i, std::make_index_sequence<wires::ncomps<n>>());
        C::template store<n>(t, k, i);
    }
    return done;
}

}  // namespace col

#endif
