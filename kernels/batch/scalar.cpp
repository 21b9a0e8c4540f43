// Columns of one lane: the portable backend, plain C++ with no intrinsics
// (a compiler may still vectorize it).  The portable build takes from here
// its single kernels, its pairs and its one path, "scalar": each table runs
// the network of networks.h comparator by comparator, each a compare that
// gives a mask and an exchange of two words by that mask, with no branch.
#include <cstdint>
#include <cstring>

#include "batch/columns.h"
#include "batch/split.h"
#include "paths.h"
#include "place.h"

namespace {

struct scalar {
    // A key or an index as its 32 bits.
    using v = std::uint32_t;
    static constexpr std::size_t lanes = 1;
    // Six wires at a time (columns.h): twelve of the general registers.
    static constexpr int live = 6;

    // Comparator (a, b): all ones where not(key a <= key b), NaN included,
    // the compare rule of the vector kernels on the floats of the same bits;
    // key and index exchange under that mask.  The compare is a signalling
    // one, as C's <= is, so that a NaN key raises invalid: Clang emits a
    // quiet compare for <= unless told that the program reads the
    // floating-point flags.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
#if defined(__clang__)
#pragma STDC FENV_ACCESS ON
#endif
        float a, b;
        std::memcpy(&a, &ka, sizeof a);
        std::memcpy(&b, &kb, sizeof b);
        const v m = v{0} - static_cast<v>(!(a <= b));
        const v dk = (ka ^ kb) & m, di = (ia ^ ib) & m;
        ka ^= dk, kb ^= dk;
        ia ^= di, ib ^= di;
    }

    // Wires w, w + 1 start with records t[w], t[w + 1].
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        pick4<0>(place(t, w), k0, i0, k1, i1);
    }

    // Output positions r, r + 1 from the wires' keys and indices.
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        put4<0>(place(t, r), ka, ia, kb, ib);
    }

    // Two words at p, as a (the first) and b, and four as a .. d: a
    // record's key and index, or two records', or the wires' keys or
    // indices of split arrays; and back.  By memcpy, which needs no
    // alignment.  With one table a block, stride is never used.
    template <std::size_t stride>
    static VEC_INLINE void pick2(const unsigned char *p, v &a, v &b) {
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + sizeof a, sizeof b);
    }
    template <std::size_t stride>
    static VEC_INLINE void put2(unsigned char *p, v a, v b) {
        std::memcpy(p, &a, sizeof a);
        std::memcpy(p + sizeof a, &b, sizeof b);
    }
    template <std::size_t stride>
    static VEC_INLINE void pick4(const unsigned char *p, v &a, v &b, v &c, v &d) {
        pick2<stride>(p, a, b);
        pick2<stride>(p + 2 * sizeof a, c, d);
    }
    template <std::size_t stride>
    static VEC_INLINE void put4(unsigned char *p, v a, v b, v c, v d) {
        put2<stride>(p, a, b);
        put2<stride>(p + 2 * sizeof a, c, d);
    }

    // Wire w alone; output position r alone.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        pick2<n * sizeof(datarec)>(place(t, w), k, i);
    }
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        put2<n * sizeof(datarec)>(place(t, r), k, i);
    }

    static VEC_INLINE v splat(std::uint32_t x) { return x; }

    template <int n>
    static void run(datarec *t, std::size_t count) {
        col::blocks<scalar, n>(t, count);
    }
};

}  // namespace

// The records here, the split arrays when compiled again as
// split-scalar.cpp.
#if SORTKERNELS_SPLIT
const sk::splits sk::scalarsplit = col::splits<scalar>();
#else
void sort4(datarec *t) { col::block<scalar, 4>(t); }
void sort8(datarec *t) { col::block<scalar, 8>(t); }
void sort12(datarec *t) { col::block<scalar, 12>(t); }

// With no vectors to pair tables in, the pairs are one table after another.
template <>
void sk::pairs<4>(datarec *t, std::size_t count) {
    scalar::run<4>(t, count);
}
template <>
void sk::pairs<8>(datarec *t, std::size_t count) {
    scalar::run<8>(t, count);
}
template <>
void sk::pairs<12>(datarec *t, std::size_t count) {
    scalar::run<12>(t, count);
}

const sk::sorts sk::scalarpath = sk::every<scalar>();
#endif
