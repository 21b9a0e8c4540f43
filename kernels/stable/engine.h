// The stable order's engine: rows of n keys sorted side by side, one row a
// lane, by the networks of least<n> (networks.h).  Each key becomes a word
// that holds its rank (stable/keys.h) above its position in the row, the
// position stored as its distance from the top so that the earlier of two
// equal keys is the larger word; every word of a row then differs from the
// others, the network's comparators are an integer min and max with no tie
// to break, and the sorted words, largest first, give each place's position.
// Keys of 16 bits pack into 32-bit words and keys of 32 bits into 64-bit
// ones, whose low bits below the position keep what the rank lost of the
// key (a NaN's payload, a zero's sign), so that the words alone give the
// keys back; keys of 64 bits keep the rank and the position in two words,
// compared as a pair, and the position fetches the key's own bits.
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
    static VEC_INLINE v add(v a, v b) { return a + b; }

    // Rows a and b of an L x L block, h apart: a's lanes h .. 2h-1 of each
    // 2h trade places with b's lanes 0 .. h-1 (lane k of the pair a, b
    // being lane k of a for k < L, lane k - L of b above).
    template <int h, int... k>
    static VEC_INLINE void trade(v &a, v &b, std::integer_sequence<int, k...>) {
        const v x = a, y = b;
        a = __builtin_shufflevector(x, y, ((k & h) == 0 ? k : L + k - h)...);
        b = __builtin_shufflevector(x, y, ((k & h) == 0 ? k + h : L + k)...);
    }
    template <int h, int m>
    static VEC_INLINE void transpose(v *x) {
        if constexpr (h >= 1) {
            for (int i = 0; i < m; ++i)
                if ((i & h) == 0) trade<h>(x[i], x[i + h], std::make_integer_sequence<int, L>());
            transpose<h / 2, m>(x);
        }
    }
    // x[i] lane j to x[j] lane i: trades of halves, then quarters, ...
    static VEC_INLINE void transpose(v *x) { transpose<L / 2, L>(x); }
    // Of m vectors, m a power of two below L: in each group of m lanes,
    // x[i] lane g + j to x[j] lane g + i, by the trades up to m / 2.
    template <int m>
    static VEC_INLINE void transposeby(v *x) {
        transpose<m / 2, m>(x);
    }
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
    static VEC_INLINE v add(v a, v b) {
        for (int j = 0; j < L; ++j) a.x[j] = static_cast<W>(a.x[j] + b.x[j]);
        return a;
    }
    // x[i] lane j to x[j] lane i.
    static VEC_INLINE void transpose(v *x) { transposeby<L>(x); }
    // Of m vectors, m a power of two up to L: in each group of m lanes,
    // x[i] lane g + j to x[j] lane g + i.
    template <int m>
    static VEC_INLINE void transposeby(v *x) {
        for (int g = 0; g < L; g += m)
            for (int i = 0; i < m; ++i)
                for (int j = i + 1; j < m; ++j) {
                    const W t = x[i].x[g + j];
                    x[i].x[g + j] = x[j].x[g + i], x[j].x[g + i] = t;
                }
    }
#endif
#if defined(__GNUC__) && !SORTKERNELS_PORTABLE
    // Words at any word boundary, moved as one vector: the vector type of
    // the words' own alignment, GCC's and Clang's unaligned access.
    typedef W u __attribute__((vector_size(L * sizeof(W)), aligned(alignof(W))));
    static VEC_INLINE v load(const W *p) { return *reinterpret_cast<const u *>(p); }
    static VEC_INLINE void store(W *p, v x) { *reinterpret_cast<u *>(p) = x; }
#else
    static VEC_INLINE v load(const W *p) {
        v x;
        std::memcpy(&x, p, sizeof x);
        return x;
    }
    static VEC_INLINE void store(W *p, v x) { std::memcpy(p, &x, sizeof x); }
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
// vector of bytes bytes and the parts.  With parts = 1 a word is the rank
// above the wire, 5 bits, above what the rank lost of the key (keys.h), so
// that the sorted words give back the keys and the positions alone.  With
// parts = 2 the rank is a word and the position the other (network below).
template <class T, int bytes, class Tag>
struct shape {
    using bits = typename key<T>::bits;
    using word = std::conditional_t<sizeof(T) == 2, std::uint32_t, std::uint64_t>;
    using V = lanes<word, static_cast<int>(bytes / sizeof(word)), Tag>;
    static constexpr int parts = sizeof(T) == 8 ? 2 : 1;
    static constexpr int shift = 8 * sizeof(T);  // the rank's, with parts = 1
    // The wire part, wire w as its distance from the top, and its shift.
    static constexpr int wirebits = 5, at = shift - wirebits;
    static constexpr word top = (word(1) << wirebits) - 1;
    static_assert(SORTKERNELS_MAXN <= top + 1 && key<T>::spare <= at, "a word too narrow");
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

// A block is L rows of n words, rows[j * n + i] for wire i of row j, and
// its columns are x[i], lane j from row j.  Square s is words sL .. sL+L-1
// of each row, turned into columns by an L x L transpose; the last square
// reaches past wire n into the next row's first words, and its columns past
// n, which no comparator meets, go back as they came.  So back, the squares
// go last first and the rows of each in order: every word is written last
// by its own row, and the words past the block are not written (outrow).
// rows has L words to spare at its end.
template <class V, int n>
constexpr int squares = (n + V::count - 1) / V::count;

// Rows shorter than L whose length divides it fill the block's n vectors
// exactly, L / n rows a vector: the n x n transposes within each group of
// n lanes make the columns, lane g + m of each holding row m * L / n +
// g / n, with a fraction of the moves of the square and none of its
// columns idle (n = 4 on 8 lanes: 16 shuffles a block against 48).
template <class V, int n>
constexpr bool grouped = (n < V::count) && (V::count % n == 0);
// The row of the block whose words lane j of the columns holds.
template <class V, int n>
constexpr int rowof(int j) {
    return grouped<V, n> ? j % n * (V::count / n) + j / n : j;
}

template <class V, int n, int s>
VEC_INLINE void intake(typename V::v *x, const typename V::word *rows) {
    constexpr int L = V::count;
    for (int j = 0; j < L; ++j) x[s * L + j] = V::load(rows + j * n + s * L);
    V::transpose(x + s * L);
}
// Row j of square s back; a row whose square reaches past the block
// stores only the block's words, so that the next block's loads read
// nothing of a store still on its way (a load that reads part of one
// waits for it).
template <class V, int n, int s, int j>
VEC_INLINE void outrow(typename V::word *rows, typename V::v x) {
    constexpr int L = V::count, at = j * n + s * L, room = L * n - at;
    if constexpr (room >= L)
        V::store(rows + at, x);
    else
        std::memcpy(rows + at, &x, room * sizeof(typename V::word));
}
template <class V, int n, int s, int... j>
VEC_INLINE void outrows(typename V::word *rows, typename V::v *x,
                        std::integer_sequence<int, j...>) {
    (outrow<V, n, s, j>(rows, x[s * V::count + j]), ...);
}
template <class V, int n, int s>
VEC_INLINE void outlet(typename V::word *rows, typename V::v *x) {
    constexpr int L = V::count;
    V::transpose(x + s * L);
    outrows<V, n, s>(rows, x, std::make_integer_sequence<int, L>());
}
template <class V, int n, int... s>
VEC_INLINE void intake(typename V::v *x, const typename V::word *rows,
                       std::integer_sequence<int, s...>) {
    if constexpr (grouped<V, n>) {
        for (int m = 0; m < n; ++m) x[m] = V::load(rows + m * V::count);
        V::template transposeby<n>(x);
    } else {
        (intake<V, n, s>(x, rows), ...);
    }
}
template <class V, int n, int... s>
VEC_INLINE void outlet(typename V::word *rows, typename V::v *x, std::integer_sequence<int, s...>) {
    if constexpr (grouped<V, n>) {
        V::template transposeby<n>(x);
        for (int m = 0; m < n; ++m) V::store(rows + m * V::count, x[m]);
    } else {
        (outlet<V, n, static_cast<int>(sizeof...(s)) - 1 - s>(rows, x), ...);
    }
}

// blocks blocks of rows through least<n>, each in and out of its columns,
// n known here so that every move is unrolled: the network unrolled up to
// that length, a loop over its comparators above.  With parts = 2 the rows
// hold the ranks, and the position columns, made here, hold each key's
// place in the stretch, ~(row * n + wire), as the words of the other types
// do; it is they that go back.  Out of line, so that the key types of one
// word width share it.
template <class V, int parts, int n>
VEC_NOINLINE void network(typename V::word *rows, std::size_t blocks) {
    using w = networks::least<n>;
    using v = typename V::v;
    using word = typename V::word;
    constexpr int size = static_cast<int>(std::size(w::comps));
    constexpr auto all = std::make_integer_sequence<int, squares<V, n>>();
    constexpr bool flat = n <= unroll<V, parts>;
    for (std::size_t g = 0; g < blocks; ++g, rows += V::count * n) {
        v x[squares<V, n> * V::count];
        intake<V, n>(x, rows, all);
        if constexpr (parts == 1) {
            if constexpr (flat)
                unrolled<V, n>(x, std::make_integer_sequence<int, size>());
            else
                for (const networks::comparator &c : w::comps) V::cx(x[c.a], x[c.b]);
        } else {
            word first[V::count];  // wire 0 of each lane's row
            for (int j = 0; j < V::count; ++j)
                first[j] = static_cast<word>(~word((g * V::count + rowof<V, n>(j)) * n));
            const v top = V::load(first);
            v p[n];
            for (int i = 0; i < n; ++i) p[i] = V::add(top, V::splat(static_cast<word>(0 - i)));
            if constexpr (flat)
                unrolled<V, n>(x, p, std::make_integer_sequence<int, size>());
            else
                for (const networks::comparator &c : w::comps)
                    V::cx(x[c.a], x[c.b], p[c.a], p[c.b]);
            for (int i = 0; i < n; ++i) x[i] = p[i];
        }
        outlet<V, n>(rows, x, all);
    }
}

// The network of every length, by n (null for n < 2).
template <class V>
using netfn = void (*)(typename V::word *rows, std::size_t blocks);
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

// Position q of place k as an integer of psize bytes (none for 0).
template <std::size_t psize>
VEC_INLINE void position(unsigned char *pout, std::size_t k, std::size_t q) {
    if constexpr (psize == 4) {
        const auto p = static_cast<std::uint32_t>(q);
        std::memcpy(pout + k * 4, &p, 4);
    } else if constexpr (psize == 8) {
        const auto p = static_cast<std::uint64_t>(q);
        std::memcpy(pout + k * 8, &p, 8);
    }
}

// back(keys, psize) with what is written known at compile time, so that
// each loop it makes has no test in it.
template <class F>
VEC_INLINE void outputs(F back, bool keys, std::size_t psize) {
    using yes = std::true_type;
    using no = std::false_type;
    if (keys && psize == 4)
        back(yes(), std::integral_constant<std::size_t, 4>());
    else if (keys && psize == 8)
        back(yes(), std::integral_constant<std::size_t, 8>());
    else if (keys)
        back(yes(), std::integral_constant<std::size_t, 0>());
    else if (psize == 4)
        back(no(), std::integral_constant<std::size_t, 4>());
    else if (psize == 8)
        back(no(), std::integral_constant<std::size_t, 8>());
}

// Count rows of n keys of type T, as many blocks of the vocabulary's lanes
// rows at a time as fill a stretch of about 256 keys together: one loop
// along the stretch's keys makes their words, the network sorts them block
// by block, and one loop along them gives back the keys and positions.  The
// wire of each key comes from a table made once, so that none of these
// loops needs n.  The last block's missing rows are zeros, sorted and
// dropped.
template <class T, int bytes, class Tag>
void rows(const void *keys, void *keys_out, void *pos_out, std::size_t n, std::size_t count,
          unsigned flags) {
    using S = shape<T, bytes, Tag>;
    using K = key<T>;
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

    // The wire of each of the stretch's keys, its place in its row, and the
    // word's bits that it sets.
    std::uint8_t wire[most];
    std::uint32_t tag[most];
    const std::size_t first = (count < stretch ? count : stretch) * n;
    for (std::size_t k = 0, i = 0; k < first; ++k, i = i + 1 == n ? 0 : i + 1) {
        wire[k] = static_cast<std::uint8_t>(i);
        tag[k] = static_cast<std::uint32_t>(S::parts == 1 ? word(S::top - i) << S::at : 0);
    }

    for (std::size_t done = 0; done < count; done += stretch) {
        const std::size_t m = count - done < stretch ? count - done : stretch, e = m * n;
        const std::size_t blocks = (m + L - 1) / L, to = done * n;
        const unsigned char *from = in + to * size;
        word w[most + L];
        for (std::size_t k = 0; k < e; ++k) {
            bits b;
            std::memcpy(&b, from + k * size, size);
            // The halves made apart, in lanes of the key's width.
            const bits r = K::rank(b, flip);
            if constexpr (S::parts == 1)
                w[k] = static_cast<word>(word(bits(r ^ K::sign)) << S::shift |
                                         bits(K::lost(b) | tag[k]));
            else
                w[k] = static_cast<word>(r ^ S::sign);
        }
        std::memset(w + e, 0, (blocks * L * n + L - e) * sizeof(word));
        net(w, blocks);

        if constexpr (S::parts == 1) {
            // Each place's key and position from its word alone, written
            // straight out; in place each key is written over its own.
            auto back = [&](auto keys, auto psize) {
                for (std::size_t k = 0; k < e; ++k) {
                    const auto low = static_cast<bits>(w[k]);
                    if constexpr (keys.value) {
                        const bits lost = static_cast<bits>(low & ((bits(1) << S::at) - 1));
                        const auto r = static_cast<bits>(bits(w[k] >> S::shift) ^ K::sign);
                        const bits b = K::unrank(r, lost, flip);
                        std::memcpy(kout + (to + k) * size, &b, size);
                    }
                    const auto q = static_cast<std::uint32_t>(S::top - (low >> S::at));
                    position<psize.value>(pout, to + k, q);
                }
            };
            outputs(back, kout != nullptr, pout == nullptr ? 0 : pos64 ? 8 : 4);
        } else {
            // Each place's word names the key's place in the stretch, whose
            // bits are fetched.  In place the keys go out once all are
            // fetched, as a row's keys are read after its first places are
            // written.
            std::uint16_t at[most];
            for (std::size_t k = 0; k < e; ++k) at[k] = static_cast<std::uint16_t>(~w[k]);
            if (kout && kout != in) {
                for (std::size_t k = 0; k < e; ++k)
                    std::memcpy(kout + (to + k) * size, from + at[k] * size, size);
            } else if (kout) {
                bits *o = w;  // the words are read
                for (std::size_t k = 0; k < e; ++k) std::memcpy(&o[k], from + at[k] * size, size);
                std::memcpy(kout + to * size, o, e * size);
            }
            auto back = [&](auto, auto psize) {
                for (std::size_t k = 0; k < e; ++k)
                    position<psize.value>(pout, to + k, at[k] - (k - wire[k]));
            };
            outputs(back, false, pout == nullptr ? 0 : pos64 ? 8 : 4);
        }
    }
}

// A path's table: every type through vectors of bytes bytes.
static_assert(ntypes == sk::keytypes, "a path's table of another size than the key types");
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
