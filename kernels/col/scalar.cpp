// Columns of one lane: the portable backend, plain C++ with no vector
// instructions.  The portable build takes from here its single kernels, its
// pairs and its one path, "scalar": each table runs the network of wires.h
// comparator by comparator, each a compare that gives a mask and an exchange
// of two words by that mask, with no branch.
#include <cstdint>
#include <cstring>

#include "columns.h"
#include "paths.h"

namespace {

struct scalar {
    // A key or an index as its 32 bits.
    using v = std::uint32_t;
    static constexpr std::size_t lanes = 1;

    // All ones where not(key a <= key b), NaN included: the compare rule of
    // the vector kernels, on the floats of the same bits.
    static VEC_INLINE v exch(v a, v b) {
        float x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return v{0} - static_cast<v>(!(x <= y));
    }
    // x and y exchanged where m is all ones.
    static VEC_INLINE void xswap(v &x, v &y, v m) {
        const v d = (x ^ y) & m;
        x ^= d;
        y ^= d;
    }

    // Wire w starts with record t[w]; output position r takes wire out[r].
    template <int n>
    static VEC_INLINE void load(const datarec *t, v (&k)[n], v (&i)[n]) {
        for (int w = 0; w < n; ++w) {
            std::memcpy(&k[w], &t[w].v, sizeof k[w]);
            i[w] = t[w].idx;
        }
    }
    template <int n>
    static VEC_INLINE void store(datarec *t, v (&k)[n], v (&i)[n]) {
        for (int r = 0; r < n; ++r) {
            const int w = wires::net<n>::out[r];
            std::memcpy(&t[r].v, &k[w], sizeof k[w]);
            t[r].idx = i[w];
        }
    }
};

template <int n>
void run(datarec *t, std::size_t count) {
    col::blocks<scalar, n>(t, count);
}

}  // namespace

void sort4(datarec *t) { col::block<scalar, 4>(t); }
void sort8(datarec *t) { col::block<scalar, 8>(t); }
void sort12(datarec *t) { col::block<scalar, 12>(t); }

// With no vectors to pair tables in, the pairs are one table after another.
template <>
void sk::pairs<4>(datarec *t, std::size_t count) {
    run<4>(t, count);
}
template <>
void sk::pairs<8>(datarec *t, std::size_t count) {
    run<8>(t, count);
}
template <>
void sk::pairs<12>(datarec *t, std::size_t count) {
    run<12>(t, count);
}

const sk::path sk::scalarpath = {"scalar", 0, {run<4>, run<8>, run<12>}};
