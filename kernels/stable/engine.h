// The stable order's engine: rows of n keys sorted side by side, one row a
// lane, by the networks of least<n> (networks.h).  Each key becomes a word
// that holds its rank (stable/keys.h) above its position in the row, the
// position stored as its distance from the top so that the earlier of two
// equal keys is the larger word; every word of a row then differs from the
// others, the network's comparators are an unsigned min and max with no tie
// to break, and the sorted words, largest first, give each place's position,
// by which the key's own bits are fetched.  Keys of 16 bits pack into 32-bit
// words and keys of 32 bits into 64-bit ones; keys of 64 bits keep the rank
// and the position in two words, compared as a pair.
//
// V, the vocabulary, is the column of one wire across lanes rows: words as
// a vector of the path's width, with its load, store and compare-exchange.
// Each path's file instantiates the engine with a tag of its own, so all of
// it has internal linkage there and is compiled with that file's flags.
#ifndef SORTKERNELS_STABLE_ENGINE_H
#define SORTKERNELS_STABLE_ENGINE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "inline.h"
#include "networks.h"
#include "paths.h"
#include "sortkernels.h"
#include "stable/keys.h"

namespace stable {

// L words W a column.  With GCC and Clang a vector of the path's width, so
// that each comparator is a vector min and max; elsewhere, and in the
// portable build, L plain lanes.
template <class W, int L, class Tag>
struct lanes {
    using word = W;
    static constexpr int count = L;
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
    typedef W v __attribute__((vector_size(L * sizeof(W))));
    static VEC_INLINE v less(v a, v b) { return a < b; }
    static VEC_INLINE v same(v a, v b) { return a == b; }
    static VEC_INLINE v pick(v m, v a, v b) { return m ? a : b; }
    static VEC_INLINE v either(v a, v b) { return a | b; }
    static VEC_INLINE v both(v a, v b) { return a & b; }
    static VEC_INLINE v splat(W w) { return v{} + w; }

    // Rows a and b of an L x L block, h apart: a's lanes h .. 2h-1 of each
    // 2h trade places with b's lanes 0 .. h-1 (lane k of the pair a, b
    // being lane k of a for k < L, lane k - L of b above).
    template <int h, int... k>
    static VEC_INLINE void trade(v &a, v &b, std::integer_sequence<int, k...>) {
        const v x = a, y = b;
        a = __builtin_shufflevector(x, y, ((k & h) == 0 ? k : L + k - h)...);
        b = __builtin_shufflevector(x, y, ((k & h) == 0 ? k + h : L + k)...);
    }
    template <int h>
    static VEC_INLINE void transpose(v *x) {
        if constexpr (h >= 1) {
            for (int i = 0; i < L; ++i)
                if ((i & h) == 0) trade<h>(x[i], x[i + h], std::make_integer_sequence<int, L>());
            transpose<h / 2>(x);
        }
    }
    // x[i] lane j to x[j] lane i: trades of halves, then quarters, ...
    static VEC_INLINE void transpose(v *x) { transpose<L / 2>(x); }
#else
    struct v {
        W x[L];
    };
    static VEC_INLINE v less(v a, v b) {
        v m;
        for (int j = 0; j < L; ++j) m.x[j] = a.x[j] < b.x[j] ? W(~W(0)) : W(0);
        return m;
    }
    static VEC_INLINE v same(v a, v b) {
        v m;
        for (int j = 0; j < L; ++j) m.x[j] = a.x[j] == b.x[j] ? W(~W(0)) : W(0);
        return m;
    }
    static VEC_INLINE v pick(v m, v a, v b) {
        v r;
        for (int j = 0; j < L; ++j) r.x[j] = static_cast<W>((a.x[j] & m.x[j]) | (b.x[j] & ~m.x[j]));
        return r;
    }
    static VEC_INLINE v either(v a, v b) {
        for (int j = 0; j < L; ++j) a.x[j] |= b.x[j];
        return a;
    }
    static VEC_INLINE v both(v a, v b) {
        for (int j = 0; j < L; ++j) a.x[j] &= b.x[j];
        return a;
    }
    static VEC_INLINE v splat(W w) {
        v r;
        for (int j = 0; j < L; ++j) r.x[j] = w;
        return r;
    }
    // x[i] lane j to x[j] lane i.
    static VEC_INLINE void transpose(v *x) {
        for (int i = 0; i < L; ++i)
            for (int j = i + 1; j < L; ++j) {
                const W t = x[i].x[j];
                x[i].x[j] = x[j].x[i], x[j].x[i] = t;
            }
    }
#endif
    static VEC_INLINE v load(const W *p) {
        v x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    static VEC_INLINE void store(W *p, v x) { std::memcpy(p, &x, sizeof x); }

    // Comparator on one column a wire: the smaller word to a.
    static VEC_INLINE void cx(v &a, v &b) {
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
        const v x = a, y = b;
        a = x < y ? x : y, b = x < y ? y : x;  // an unsigned min and max
#else
        const v x = a, y = b, m = less(x, y);
        a = pick(m, x, y), b = pick(m, y, x);
#endif
    }
    // On rank and position columns: the smaller pair, rank first, to a.
    static VEC_INLINE void cx(v &ka, v &kb, v &pa, v &pb) {
        const v k = ka, j = kb, p = pa, q = pb;
        const v m = either(less(k, j), both(same(k, j), less(p, q)));
        ka = pick(m, k, j), kb = pick(m, j, k);
        pa = pick(m, p, q), pb = pick(m, q, p);
    }
};

// How a key type's elements sit in the words: the vocabulary for the path's
// vector of bytes bytes, the parts (1: rank and position in one word, 2:
// each in a word of its own) and the shift of the rank within its word.
template <class T, int bytes, class Tag>
struct shape {
    using bits = typename key<T>::bits;
    using word = std::conditional_t<sizeof(T) == 2, std::uint32_t, std::uint64_t>;
    using V = lanes<word, static_cast<int>(bytes / sizeof(word)), Tag>;
    static constexpr int parts = sizeof(T) == 8 ? 2 : 1;
    static constexpr int shift = parts == 1 ? 4 * sizeof(word) : 0;
    // The position part of wire w: its distance from the top.
    static constexpr word top = parts == 1 ? word((word(1) << shift) - 1) : word(~word(0));
};

template <class V, int n, int... c>
VEC_INLINE void unrolled(typename V::v *x, std::integer_sequence<int, c...>) {
    using w = networks::least<n>;
    (V::cx(x[w::comps[c].a], x[w::comps[c].b]), ...);
}
template <class V, int n, int... c>
VEC_INLINE void unrolled(typename V::v *k, typename V::v *p, std::integer_sequence<int, c...>) {
    using w = networks::least<n>;
    (V::cx(k[w::comps[c].a], k[w::comps[c].b], p[w::comps[c].a], p[w::comps[c].b]), ...);
}

// The longest network unrolled here.  The block's transposes, word by
// word, take more time than the comparators, so that longer ones gain too
// little to pay for their compile time.
constexpr int unroll = SORTKERNELS_UNROLL < 16 ? SORTKERNELS_UNROLL : 16;

// The columns of one block, cells[wire][lane], through least<n>: unrolled
// up to that length, a loop over its comparators above.  With parts = 2 the
// cells hold the ranks, the position columns are made here, and it is they
// that go back into the cells.  Out of line, so that the key types of one
// word width share it.
template <class V>
using cellsof = typename V::word (*)[V::count];

template <class V, int parts, int n>
VEC_NOINLINE void network(cellsof<V> cells) {
    using w = networks::least<n>;
    using word = typename V::word;
    constexpr int size = static_cast<int>(std::size(w::comps));
    typename V::v x[parts][n];
    for (int i = 0; i < n; ++i) x[0][i] = V::load(cells[i]);
    if constexpr (parts == 2)
        for (int i = 0; i < n; ++i) x[1][i] = V::splat(static_cast<word>(~word(i)));
    if constexpr (parts == 1 && n <= unroll)
        unrolled<V, n>(x[0], std::make_integer_sequence<int, size>());
    else if constexpr (n <= unroll)
        unrolled<V, n>(x[0], x[parts - 1], std::make_integer_sequence<int, size>());
    else if constexpr (parts == 1)
        for (const networks::comparator &c : w::comps) V::cx(x[0][c.a], x[0][c.b]);
    else
        for (const networks::comparator &c : w::comps)
            V::cx(x[0][c.a], x[0][c.b], x[parts - 1][c.a], x[parts - 1][c.b]);
    for (int i = 0; i < n; ++i) V::store(cells[i], x[parts - 1][i]);
}

// The network of every length, by n (null for n < 2).
template <class V, int parts, int... n>
constexpr std::array<void (*)(cellsof<V>), sizeof...(n)> networksof(
    std::integer_sequence<int, n...>) {
    return {{(n < 2 ? nullptr : &network < V, parts, n < 2 ? 2 : n >)...}};
}
template <class V, int parts>
inline constexpr auto networkfor =
    networksof<V, parts>(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());

// The block's words row by row, rows[j][i] for wire i of row j, to its
// columns, cells[i][j], and back: an L x L transpose of each L wires.
template <class V>
VEC_INLINE void tocolumns(typename V::word (*cells)[V::count],
                          typename V::word (*rows)[SORTKERNELS_MAXN], std::size_t wires) {
    constexpr int L = V::count;
    for (std::size_t t = 0; t < wires && t < SORTKERNELS_MAXN; t += L) {
        typename V::v x[L];
        for (int r = 0; r < L; ++r) x[r] = V::load(&rows[r][t]);
        V::transpose(x);
        for (int c = 0; c < L; ++c) V::store(cells[t + c], x[c]);
    }
}
template <class V>
VEC_INLINE void torows(typename V::word (*rows)[SORTKERNELS_MAXN],
                       typename V::word (*cells)[V::count], std::size_t wires) {
    constexpr int L = V::count;
    for (std::size_t t = 0; t < wires && t < SORTKERNELS_MAXN; t += L) {
        typename V::v x[L];
        for (int c = 0; c < L; ++c) x[c] = V::load(cells[t + c]);
        V::transpose(x);
        for (int r = 0; r < L; ++r) V::store(&rows[r][t], x[r]);
    }
}

// Count rows of n keys of type T, a block of the vocabulary's lanes rows at
// a time.  Each row's words are made in a loop along the row, the block
// turned into columns by whole L x L squares (the wires past n, and the
// rows past the last, are zeros, sorted and dropped), and back.
template <class T, int bytes, class Tag>
void rows(const void *keys, void *keys_out, void *pos_out, std::size_t n, std::size_t count,
          unsigned flags) {
    using S = shape<T, bytes, Tag>;
    using V = typename S::V;
    using bits = typename S::bits;
    using word = typename S::word;
    constexpr std::size_t L = V::count, size = sizeof(T);
    static_assert(SORTKERNELS_MAXN % L == 0, "the wires are not whole squares");
    const bits flip = flags & SORTKERNELS_ASCENDING ? bits(~bits(0)) : bits(0);
    const bool pos64 = (flags & SORTKERNELS_POS64) != 0;
    const auto *in = static_cast<const unsigned char *>(keys);
    auto *kout = static_cast<unsigned char *>(keys_out);
    auto *pout = static_cast<unsigned char *>(pos_out);
    const auto net = networkfor<V, S::parts>[n];
    const bool inplace = keys_out == keys;
    const std::size_t wires = (n + L - 1) / L * L;

    word cells[SORTKERNELS_MAXN][L];
    for (std::size_t done = 0; done < count; done += L) {
        const std::size_t m = count - done < L ? count - done : L;
        const unsigned char *block = in + done * n * size;
        // In place, the block's keys are kept for their bits.
        unsigned char save[L * SORTKERNELS_MAXN * size];
        if (inplace) std::memcpy(save, block, m * n * size), block = save;

        word w[L][SORTKERNELS_MAXN];
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i < n; ++i) {
                bits b;
                std::memcpy(&b, block + (j * n + i) * size, size);
                const word r = key<T>::rank(b, flip);
                if constexpr (S::parts == 1)
                    w[j][i] = static_cast<word>(r << S::shift | (S::top - word(i)));
                else
                    w[j][i] = r;
            }
        for (std::size_t j = 0; j < L; ++j)
            for (std::size_t i = j < m ? n : 0; i < wires; ++i) w[j][i] = 0;
        tocolumns<V>(cells, w, wires);
        net(cells);
        torows<V>(w, cells, wires);

        // Place i of row j takes the key from the position its word holds.
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t i = 0; i < n; ++i) w[j][i] = (S::top - w[j][i]) & S::top;
        const std::size_t to = done * n;
        if (kout)
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t i = 0; i < n; ++i)
                    std::memcpy(kout + (to + j * n + i) * size, block + (j * n + w[j][i]) * size,
                                size);
        if (pout && pos64)
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint64_t q = w[j][i];
                    std::memcpy(pout + (to + j * n + i) * 8, &q, 8);
                }
        else if (pout)
            for (std::size_t j = 0; j < m; ++j)
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint32_t q = static_cast<std::uint32_t>(w[j][i]);
                    std::memcpy(pout + (to + j * n + i) * 4, &q, 4);
                }
    }
}

// A path's table: every type through vectors of bytes bytes.
template <int bytes, class Tag, int... type>
constexpr sk::stables table(std::integer_sequence<int, type...>) {
    return {{&rows<typename typeof_<type + firsttype>::type, bytes, Tag>...}};
}
template <int bytes, class Tag>
constexpr sk::stables table() {
    return table<bytes, Tag>(std::make_integer_sequence<int, ntypes>());
}

}  // namespace stable

#endif
