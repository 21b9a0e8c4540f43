// The stable order's engine: rows of n keys sorted side by side, one row a
// lane, by the networks of least<n> (networks.h).  Each key becomes a word
// that holds its rank (stable/keys.h) above its position in the row, the
// position stored as its distance from the top so that the earlier of two
// equal keys is the larger word; every word of a row then differs from the
// others, the network's comparators are an integer min and max with no tie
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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "inline.h"
#include "networks.h"
#include "paths.h"
#include "sortkernels.h"
#include "stable/keys.h"

namespace stable {

// L words W a column, compared as signed integers: the words carry their
// order's top bit flipped, since AVX2 compares signed lanes of 64 bits in
// one instruction and has no unsigned compare.
// With GCC and Clang a vector of the path's width, so that each comparator
// is a vector min and max; elsewhere, and in the portable build, L plain
// lanes.
template <class W, int L, class Tag>
struct lanes {
    using word = W;
    static constexpr int count = L;
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
    typedef W v __attribute__((vector_size(L * sizeof(W))));
    typedef std::make_signed_t<W> s __attribute__((vector_size(L * sizeof(W))));
    static VEC_INLINE v less(v a, v b) { return (v)((s)a < (s)b); }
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
        constexpr W sign = W(W(1) << (8 * sizeof(W) - 1));
        v m;
        for (int j = 0; j < L; ++j) m.x[j] = (a.x[j] ^ sign) < (b.x[j] ^ sign) ? W(~W(0)) : W(0);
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
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
    // Words at any word boundary, moved as one vector: the vector type of
    // the words' own alignment, GCC's and Clang's unaligned access.
    typedef W u __attribute__((vector_size(L * sizeof(W)), aligned(alignof(W))));
    static VEC_INLINE v load(const W *p) { return *reinterpret_cast<const u *>(p); }
    static VEC_INLINE void store(W *p, v x) { *reinterpret_cast<u *>(p) = x; }
    // A column of the cells, which lie at a vector's alignment: one whole
    // move, where GCC splits an unaligned 256-bit one for older CPUs.
    static VEC_INLINE v column(const W *p) { return *reinterpret_cast<const v *>(p); }
    static VEC_INLINE void column(W *p, v x) { *reinterpret_cast<v *>(p) = x; }
#else
    static VEC_INLINE v load(const W *p) {
        v x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    static VEC_INLINE void store(W *p, v x) { std::memcpy(p, &x, sizeof x); }
    static VEC_INLINE v column(const W *p) { return load(p); }
    static VEC_INLINE void column(W *p, v x) { store(p, x); }
#endif

    // Comparator on one column a wire: the smaller word to a.
    static VEC_INLINE void cx(v &a, v &b) {
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
        const s x = (s)a, y = (s)b, m = x < y;  // one compare, two selects
        a = (v)(m ? x : y), b = (v)(m ? y : x);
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
    // The top bit, flipped in the rank for the signed compare.
    static constexpr word sign = word(word(1) << (8 * sizeof(word) - 1));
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

// The longest network unrolled: the build's length for the 64-bit words of
// 32-bit keys, the most used; at most 16 for the 32-bit words of 16-bit
// keys and the pairs of 64-bit keys, whose longer networks unrolled would
// double the library's compile time.  A loop keeps its columns in memory.
template <class V, int parts>
constexpr int unroll = parts == 1 && sizeof(typename V::word) == 8 ? SORTKERNELS_UNROLL
                       : SORTKERNELS_UNROLL < 16                   ? SORTKERNELS_UNROLL
                                                                   : 16;

// The columns of one block, cells[wire][lane], through least<n>: unrolled
// up to that length, a loop over its comparators above.  With parts = 2 the
// cells hold the ranks, the position columns are made here, and it is they
// that go back into the cells.  Out of line, so that the key types of one
// word width share it.
template <class V>
using cellsof = typename V::word (*)[V::count];

// Columns i... of the cells to x, and back; one move each.
template <class V, int... i>
VEC_INLINE void take(typename V::v *x, cellsof<V> cells, std::integer_sequence<int, i...>) {
    ((x[i] = V::column(cells[i])), ...);
}
template <class V, int... i>
VEC_INLINE void give(cellsof<V> cells, const typename V::v *x, std::integer_sequence<int, i...>) {
    (V::column(cells[i], x[i]), ...);
}

template <class V, int parts, int n>
VEC_NOINLINE void network(cellsof<V> cells) {
    using w = networks::least<n>;
    using v = typename V::v;
    using word = typename V::word;
    constexpr int size = static_cast<int>(std::size(w::comps));
    constexpr auto wires = std::make_integer_sequence<int, n>();
    if constexpr (parts == 1) {
        v x[n];
        take<V>(x, cells, wires);
        if constexpr (n <= unroll<V, parts>)
            unrolled<V, n>(x, std::make_integer_sequence<int, size>());
        else
            for (const networks::comparator &c : w::comps) V::cx(x[c.a], x[c.b]);
        give<V>(cells, x, wires);
    } else if constexpr (n <= unroll<V, parts>) {
        v x[n], p[n];
        take<V>(x, cells, wires);
        for (int i = 0; i < n; ++i) p[i] = V::splat(static_cast<word>(~word(i)));
        unrolled<V, n>(x, p, std::make_integer_sequence<int, size>());
        give<V>(cells, p, wires);
    } else {
        // The ranks stay in the cells, the loop's columns in memory anyway.
        v *x = reinterpret_cast<v *>(cells[0]), p[n];
        for (int i = 0; i < n; ++i) p[i] = V::splat(static_cast<word>(~word(i)));
        for (const networks::comparator &c : w::comps) V::cx(x[c.a], x[c.b], p[c.a], p[c.b]);
        give<V>(cells, p, wires);
    }
}

// The network of every length, by n (null for n < 2).
template <class V>
using netfn = void (*)(cellsof<V>);
template <class V, int parts, int n>
constexpr netfn<V> networkat() {
    if constexpr (n < 2)
        return nullptr;
    else
        return &network<V, parts, n>;
}
template <class V, int parts, int... n>
constexpr std::array<netfn<V>, sizeof...(n)> networksof(std::integer_sequence<int, n...>) {
    return {{networkat<V, parts, n>()...}};
}
template <class V, int parts>
inline constexpr auto networkfor =
    networksof<V, parts>(std::make_integer_sequence<int, SORTKERNELS_MAXN + 1>());

// The block's words row by row, rows[j * n + i] for wire i of row j, to its
// columns, cells[i][j], and back, by an L x L transpose of each L wires.
// A square reaching past wire n reads the next row's first words, and its
// columns past n are never used.  Back, such a square writes over the next
// row's first words: the squares go last first, and the rows of each in
// order, so that every word is written last by its own row.  rows has L
// words to spare at its end.
template <class V>
VEC_INLINE void tocolumns(typename V::word (*cells)[V::count], const typename V::word *rows,
                          std::size_t n) {
    constexpr int L = V::count;
    for (std::size_t t = 0; t < n && t < SORTKERNELS_MAXN; t += L) {
        typename V::v x[L];
        for (int r = 0; r < L; ++r) x[r] = V::load(rows + r * n + t);
        V::transpose(x);
        for (int c = 0; c < L; ++c) V::column(cells[t + c], x[c]);
    }
}
template <class V>
VEC_INLINE void torows(typename V::word *rows, typename V::word (*cells)[V::count], std::size_t n) {
    constexpr int L = V::count;
    for (std::size_t t = (n - 1) / L * L + L; t-- > 0 && t % L == L - 1;) {
        const std::size_t at = t + 1 - L;
        typename V::v x[L];
        for (int c = 0; c < L; ++c) x[c] = V::load(cells[at + c]);
        V::transpose(x);
        for (int r = 0; r < L; ++r) V::store(rows + r * n + at, x[r]);
        t = at;
    }
}

// Count rows of n keys of type T, a block of the vocabulary's lanes rows at
// a time, as many blocks as fill a stretch of about 256 keys together: the
// words are made, and the positions read, in one loop along the stretch's
// keys each, and only the words are transposed, block by block.  The last
// block's missing rows are zeros, sorted and dropped.
template <class T, int bytes, class Tag>
void rows(const void *keys, void *keys_out, void *pos_out, std::size_t n, std::size_t count,
          unsigned flags) {
    using S = shape<T, bytes, Tag>;
    using V = typename S::V;
    using bits = typename S::bits;
    using word = typename S::word;
    constexpr std::size_t L = V::count, size = sizeof(T);
    constexpr std::size_t most = L * SORTKERNELS_MAXN > 256 ? L * SORTKERNELS_MAXN : 256;
    const bits flip = flags & SORTKERNELS_ASCENDING ? bits(~bits(0)) : bits(0);
    const bool pos64 = (flags & SORTKERNELS_POS64) != 0;
    const auto *in = static_cast<const unsigned char *>(keys);
    auto *kout = static_cast<unsigned char *>(keys_out);
    auto *pout = static_cast<unsigned char *>(pos_out);
    const auto net = networkfor<V, S::parts>[n];
    const std::size_t stretch = most / (L * n) * L;  // rows
    constexpr std::size_t piece = 64;

    // Where the row of each of the stretch's keys starts.
    std::uint16_t start[most] = {};
    for (std::size_t k = 0; k < most; ++k) start[k] = static_cast<std::uint16_t>(k / n * n);

    alignas(sizeof(typename V::v)) word cells[SORTKERNELS_MAXN][L];
    for (std::size_t done = 0; done < count; done += stretch) {
        const std::size_t m = count - done < stretch ? count - done : stretch, e = m * n;
        const std::size_t blocks = (m + L - 1) / L, to = done * n;
        // The keys as their bits, in a buffer of their own: the outputs may
        // be the input, and the loops below run on whole words.
        bits b[most];
        std::memcpy(b, in + to * size, e * size);

        word w[most + L];
        for (std::size_t k = 0; k < e; ++k) {
            const word r = key<T>::rank(b[k], flip),
                       at = static_cast<word>(S::top - (k - start[k]));
            if constexpr (S::parts == 1)
                w[k] = static_cast<word>((r << S::shift | at) ^ S::sign);
            else
                w[k] = static_cast<word>(r ^ S::sign);
        }
        std::memset(w + e, 0, (blocks * L * n + L - e) * sizeof(word));
        for (std::size_t g = 0; g < blocks; ++g) {
            tocolumns<V>(cells, w + g * L * n, n);
            net(cells);
            torows<V>(w + g * L * n, cells, n);
        }

        // Place k takes the key from the position its word holds; keys and
        // positions go out through small buffers, a piece at a time.
        for (std::size_t at = 0; at < e; at += piece) {
            const std::size_t c = std::min(e - at, piece);
            std::uint32_t p[piece];
            for (std::size_t k = 0; k < c; ++k)
                p[k] = static_cast<std::uint32_t>((S::top - w[at + k]) & S::top);
            if (kout) {
                bits o[piece];
                for (std::size_t k = 0; k < c; ++k) o[k] = b[start[at + k] + p[k]];
                std::memcpy(kout + (to + at) * size, o, c * size);
            }
            if (pout && pos64) {
                std::uint64_t q[piece];
                for (std::size_t k = 0; k < c; ++k) q[k] = p[k];
                // cppcheck-suppress uninitvar ; the c words it copies are set just above
                std::memcpy(pout + (to + at) * 8, q, c * 8);
            } else if (pout) {
                std::memcpy(pout + (to + at) * 4, p, c * 4);
            }
        }
    }
}

// A path's table: every type through vectors of bytes bytes.
template <int bytes, class Tag, int... type>
constexpr sk::stables table(std::integer_sequence<int, type...>) {
    return {{&rows<typeof_<type + firsttype>, bytes, Tag>...}};
}
template <int bytes, class Tag>
constexpr sk::stables table() {
    return table<bytes, Tag>(std::make_integer_sequence<int, ntypes>());
}

}  // namespace stable

#endif
