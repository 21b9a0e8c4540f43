// One table of any length that has a network, one record a vector: record r
// as [v, idx, 0, 0], each comparator of networks.h one exchange of two
// vectors under the mask of their keys' compare.  The batch paths sort with
// it the tables left over from their blocks, at the lengths that have no
// single kernel of their own.
#ifndef SORTKERNELS_SINGLE_ANY_H
#define SORTKERNELS_SINGLE_ANY_H

#include <cstddef>
#include <utility>

#include "networks.h"
#include "records.h"

namespace vec {

template <int n, int... c, int... r>
VEC_INLINE void anyon(datarec *t, std::integer_sequence<int, c...>,
                      std::integer_sequence<int, r...>) {
    using w = networks::net<n>;
    vf x[n] = {load1(t, r)...};
    // Only the keys are compared, so an index's bits raise no flag.
    ((xswap(x[w::comps[c].a], x[w::comps[c].b],
            broadcast(outoforder0(x[w::comps[c].a], x[w::comps[c].b])))),
     ...);
    (store1(t, r, x[networks::outwire<n>(r)]), ...);
}

// The same as a loop over the comparator list (see SORTKERNELS_UNROLL).
template <int n>
void anylooped(datarec *t) {
    vf x[n];
    for (int r = 0; r < n; ++r) x[r] = load1(t, r);
    for (const networks::comparator &c : networks::net<n>::comps)
        xswap(x[c.a], x[c.b], broadcast(outoforder0(x[c.a], x[c.b])));
    for (int r = 0; r < n; ++r) store1(t, r, x[networks::outwire<n>(r)]);
}

// Sorts count tables of n records at t, one after another.
template <int n>
VEC_INLINE void anyn(datarec *t, std::size_t count) {
    for (; count > 0; --count, t += n)
        if constexpr (n <= SORTKERNELS_UNROLL)
            anyon<n>(t, std::make_integer_sequence<int, networks::ncomps<n>>(),
                     std::make_integer_sequence<int, n>());
        else
            anylooped<n>(t);
}

}  // namespace vec

#endif
