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

// Every comparator of the network in order, unrolled at compile time.
template <class C, int n, std::size_t... c>
VEC_INLINE void network(typename C::v (&k)[n], typename C::v (&i)[n], std::index_sequence<c...>) {
    using w = wires::net<n>;
    (C::cx(k[w::comps[c].a], k[w::comps[c].b], i[w::comps[c].a], i[w::comps[c].b]), ...);
}

// Wire pairs (2p, 2p + 1) into columns; output positions (2p, 2p + 1) from
// the columns of the wires that the output order names.  Unrolled, so every
// column index is a constant and the columns can live in registers.
template <class C, int n, int... p>
VEC_INLINE void load(const datarec *t, typename C::v (&k)[n], typename C::v (&i)[n],
                     std::integer_sequence<int, p...>) {
    (C::template in<n>(t, 2 * p, k[2 * p], i[2 * p], k[2 * p + 1], i[2 * p + 1]), ...);
}

template <class C, int n, int... p>
VEC_INLINE void store(datarec *t, const typename C::v (&k)[n], const typename C::v (&i)[n],
                      std::integer_sequence<int, p...>) {
    using w = wires::net<n>;
    (C::template out<n>(t, 2 * p, k[w::out[2 * p]], i[w::out[2 * p]], k[w::out[2 * p + 1]],
                        i[w::out[2 * p + 1]]),
     ...);
}

// Sorts the whole blocks of C::lanes tables of n records at t; returns how
// many tables that was.
template <class C, int n>
std::size_t blocks(datarec *t, std::size_t count) {
    std::size_t done = 0;
    for (; count - done >= C::lanes; done += C::lanes, t += C::lanes * n) {
        typename C::v k[n], i[n];
        load<C, n>(t, k, i, std::make_integer_sequence<int, n / 2>());
        network<C, n>(k, i, std::make_index_sequence<wires::ncomps<n>>());
        store<C, n>(t, k, i, std::make_integer_sequence<int, n / 2>());
    }
    return done;
}

}  // namespace col

#endif
