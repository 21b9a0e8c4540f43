// Rows longer than the networks, one at a time: each key becomes a word
// that holds the complement of its rank (stable/keys.h) above its position,
// so that the words, all distinct, run in the stable order from the
// smallest up, whatever sort puts them there; the sorted words give each
// place's position, by which the key and its value are fetched.  Keys of 16
// bits pack into 32-bit words while the positions fit 16 bits, keys of 32
// bits into 64-bit ones while they fit 32; 64-bit keys, and longer rows,
// keep rank and position as a pair.
//
// Rows of up to mergemost keys come with their blocks of SORTKERNELS_MAXN
// keys (the last perhaps shorter) sorted already, by a path's table
// (stable/segments.cpp): each key's word is made from the block's sorted
// keys and positions, and the blocks' runs of words are merged, two at a
// time.  Longer rows' words are sorted by the bytes of their ranks, lowest
// first, each pass stable: they start in the order of their positions, so
// that is the order of equal ranks, as the words' own order has it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "sortkernels.h"
#include "stable/keys.h"
#include "stable/long.h"

namespace stable {

namespace {

// Rank above position.
struct pair {
    std::uint64_t rank, pos;
};

// The word of a key's rank r and position k, and back to the position.
template <class W, class B>
W wordof(B r, std::size_t k) {
    if constexpr (std::is_same_v<W, pair>) {
        return {r, k};
    } else {
        return static_cast<W>(W(r) << (8 * (sizeof(W) - sizeof(B))) | k);
    }
}
template <class W, class B>
std::size_t posof(const W &w) {
    if constexpr (std::is_same_v<W, pair>) {
        return static_cast<std::size_t>(w.pos);
    } else {
        constexpr W mask = W((W(1) << (8 * (sizeof(W) - sizeof(B)))) - 1);
        return static_cast<std::size_t>(w & mask);
    }
}

// Whether word a comes before word b: by the rank, then the position.
template <class W>
bool before(const W &a, const W &b) {
    if constexpr (std::is_same_v<W, pair>) {
        return a.rank < b.rank || (a.rank == b.rank && a.pos < b.pos);
    } else {
        return a < b;
    }
}

// Byte d of a word's rank.
template <class W, class B>
unsigned digit(const W &w, unsigned d) {
    if constexpr (std::is_same_v<W, pair>) {
        return static_cast<unsigned>(w.rank >> (8 * d)) & 255u;
    } else {
        return static_cast<unsigned>(w >> (8 * (sizeof(W) - sizeof(B) + d))) & 255u;
    }
}

// The n words of a sorted, from the lowest byte of their ranks up, through
// b; returns whichever of the two holds them.  A byte that every rank
// shares is passed over.  A pass that moves words of one integer counts
// the next byte as it reads them, so that they are read once a byte; pairs
// are counted in a pass of their own, which measured faster for them.
template <class W, class B>
W *radix(W *a, W *b, std::size_t n) {
    // Arrays of their own, not pointers swapped, which the compiler then
    // takes for places a word stored may change.
    std::size_t at[256], next[256];
    bool counted = false;
    for (unsigned d = 0; d < sizeof(B); ++d) {
        if (!counted) {
            std::memset(at, 0, sizeof at);
            for (std::size_t k = 0; k < n; ++k) ++at[digit<W, B>(a[k], d)];
        }
        counted = false;
        if (at[digit<W, B>(a[0], d)] == n) continue;
        for (std::size_t i = 0, sum = 0; i < 256; ++i) {
            const std::size_t c = at[i];
            at[i] = sum, sum += c;
        }
        if (!std::is_same_v<W, pair> && d + 1 < sizeof(B)) {
            std::memset(next, 0, sizeof next);
            for (std::size_t k = 0; k < n; ++k) {
                ++next[digit<W, B>(a[k], d + 1)];
                b[at[digit<W, B>(a[k], d)]++] = a[k];
            }
            std::memcpy(at, next, sizeof at);
            counted = true;
        } else {
            for (std::size_t k = 0; k < n; ++k) b[at[digit<W, B>(a[k], d)]++] = a[k];
        }
        std::swap(a, b);
    }
    return a;
}

// Sorted runs x of nx words and y of ny merged into o.  From both ends at
// once, so that two chains of loads run side by side: from the front the
// earlier of the two next words, from the back the later of the two last,
// each chosen without a branch, as many steps at each end as the shorter
// run has words.  Neither end runs out of a run on the way: after k steps
// at an end, at most k words of each run are taken there; and the front
// takes the smallest words, the back the largest, all of them different,
// so the two never take the same one.  What is left between them, of the
// longer run, goes from the front.  The back counts the words it has not
// taken, xr and yr, so that no pointer goes before a run.
template <class W>
void merge(const W *x, std::size_t nx, const W *y, std::size_t ny, W *o) {
    const W *const x0 = x, *const y0 = y;
    std::size_t xr = nx, yr = ny;
    W *ol = o + nx + ny;
    for (std::size_t k = 0, m = std::min(nx, ny); k < m; ++k) {
        const bool t = before(*y, *x);
        *o++ = t ? *y : *x;
        y += t;
        x += !t;
        const bool u = before(y0[yr - 1], x0[xr - 1]);
        *--ol = u ? x0[xr - 1] : y0[yr - 1];
        xr -= u;
        yr -= !u;
    }
    const W *const xend = x0 + xr, *const yend = y0 + yr;
    while (x < xend && y < yend) {
        const bool t = before(*y, *x);
        *o++ = t ? *y : *x;
        y += t;
        x += !t;
    }
    std::copy(y, yend, std::copy(x, xend, o));
}

// The sorted runs of width words of a, the last perhaps shorter, merged
// two by two into b until one run holds all n; returns whichever of the two
// holds them.
template <class W>
W *merged(W *a, W *b, std::size_t n, std::size_t width) {
    for (; width < n; width *= 2) {
        for (std::size_t at = 0; at < n; at += 2 * width) {
            const std::size_t mid = std::min(at + width, n), end = std::min(at + 2 * width, n);
            merge(a + at, mid - at, a + mid, end - mid, b + at);
        }
        std::swap(a, b);
    }
    return a;
}

// Elements of size bytes from src to dst in the order the words give; size
// a constant (bysize) or not.
template <class W, class B, class S>
void moved(unsigned char *dst, const unsigned char *src, const W *w, std::size_t n, S size) {
    for (std::size_t k = 0; k < n; ++k)
        std::memcpy(dst + k * size, src + posof<W, B>(w[k]) * size, size);
}

// The sorted words of a row, from its keys sorted by bytes.
template <class T, class W>
W *bybytes(const longrow &row, W *w, W *spare) {
    using bits = typename key<T>::bits;
    constexpr std::size_t size = sizeof(T);
    const bits flip = row.flags & SORTKERNELS_ASCENDING ? bits(~bits(0)) : bits(0);
    const auto *in = static_cast<const unsigned char *>(row.keys);
    for (std::size_t k = 0; k < row.n; ++k) {
        bits b;
        std::memcpy(&b, in + k * size, size);
        w[k] = wordof<W>(static_cast<bits>(~key<T>::rank(b, flip)), k);
    }
    return radix<W, bits>(w, spare, row.n);
}

// The sorted words of a row from its blocks' sorted keys and positions,
// merged.
template <class T, class W>
W *byblocks(const longrow &row, const sortedblocks &b, W *w, W *spare) {
    using bits = typename key<T>::bits;
    constexpr std::size_t size = sizeof(T), block = SORTKERNELS_MAXN;
    const bits flip = row.flags & SORTKERNELS_ASCENDING ? bits(~bits(0)) : bits(0);
    const std::size_t n = row.n, whole = n / block * block;
    // Place k of the keys and positions at, in the block that starts at
    // from.
    auto word = [&](const unsigned char *keys, const unsigned char *pos, std::size_t k,
                    std::size_t from) {
        bits x;
        std::uint32_t p;
        std::memcpy(&x, keys + k * size, size);
        std::memcpy(&p, pos + k * 4, 4);
        return wordof<W>(static_cast<bits>(~key<T>::rank(x, flip)), from + p);
    };
    for (std::size_t k = 0; k < whole; ++k) w[k] = word(b.keys, b.pos, k, k / block * block);
    for (std::size_t k = whole; k < n; ++k) w[k] = word(b.lastkeys, b.lastpos, k - whole, whole);
    return merged(w, spare, n, block);
}

// Sorts a row: its words by blocks where they are given, else by bytes;
// then its keys, values and positions out.
template <class T, class W>
void sortwords(const longrow &row, const sortedblocks *blocks, void *scratch) {
    using bits = typename key<T>::bits;
    constexpr std::size_t size = sizeof(T);
    const std::size_t n = row.n;
    const auto *in = static_cast<const unsigned char *>(row.keys);
    W *w = static_cast<W *>(scratch), *spare = w + n;
    // The keys' copy, or the values', where an output is its input.
    auto *copy = static_cast<unsigned char *>(scratch) + 2 * n * sizeof(W);
    w = blocks ? byblocks<T>(row, *blocks, w, spare) : bybytes<T>(row, w, spare);

    if (row.keys_out) {
        const unsigned char *from = in;
        if (row.keys_out == row.keys)
            from = static_cast<unsigned char *>(std::memcpy(copy, in, n * size));
        moved<W, bits>(static_cast<unsigned char *>(row.keys_out), from, w, n,
                       std::integral_constant<std::size_t, size>());
    }
    if (row.values_out) {
        const auto *from = static_cast<const unsigned char *>(row.values);
        if (row.values_out == row.values)
            from = static_cast<unsigned char *>(std::memcpy(copy, from, n * row.vsize));
        bysize(row.vsize, [&](auto s) {
            moved<W, bits>(static_cast<unsigned char *>(row.values_out), from, w, n, s);
        });
    }
    auto *pout = static_cast<unsigned char *>(row.pos_out);
    for (std::size_t k = 0; pout && k < n; ++k) {
        const std::size_t p = posof<W, bits>(w[k]);
        if (row.pos64) {
            const std::uint64_t q = p;
            std::memcpy(pout + k * 8, &q, 8);
        } else {
            const std::uint32_t q = static_cast<std::uint32_t>(p);
            std::memcpy(pout + k * 4, &q, 4);
        }
    }
}

// Whether positions below n fit b bits.
bool fits(std::size_t n, unsigned b) { return n == 0 || ((n - 1) >> (b / 2) >> (b - b / 2)) == 0; }

// The word for keys of T in a row of n.
template <class T, class F>
void withword(std::size_t n, F f) {
    if constexpr (sizeof(T) == 2) {
        if (fits(n, 16))
            f(std::uint32_t{});
        else
            f(std::uint64_t{});
    } else if constexpr (sizeof(T) == 4) {
        if (fits(n, 32))
            f(std::uint64_t{});
        else
            f(pair{});
    } else {
        f(pair{});
    }
}

template <class T>
void sortof(const longrow &row, const sortedblocks *blocks, void *scratch) {
    withword<T>(row.n, [&](auto w) { sortwords<T, decltype(w)>(row, blocks, scratch); });
}
template <class T>
std::size_t wordsize(std::size_t n) {
    std::size_t s = 0;
    withword<T>(n, [&](auto w) { s = sizeof w; });
    return s;
}

using sortfn = void (*)(const longrow &, const sortedblocks *, void *);
using sizefn = std::size_t (*)(std::size_t);
template <std::size_t... t>
constexpr std::array<sortfn, sizeof...(t)> sortsof(std::index_sequence<t...>) {
    return {{&sortof<std::tuple_element_t<t, types>>...}};
}
template <std::size_t... t>
constexpr std::array<sizefn, sizeof...(t)> wordsizesof(std::index_sequence<t...>) {
    return {{&wordsize<std::tuple_element_t<t, types>>...}};
}
constexpr auto sorts = sortsof(std::make_index_sequence<ntypes>());
constexpr auto wordsizes = wordsizesof(std::make_index_sequence<ntypes>());

}  // namespace

std::size_t rowscratch(int type, std::size_t n, std::size_t vsize) {
    // The words twice, then a copy of the keys or of the values.
    const std::size_t ksize = keysizes[type - firsttype];
    const std::size_t wsize = 2 * wordsizes[type - firsttype](n);
    const std::size_t copy = vsize > ksize ? vsize : ksize;
    if (copy > SIZE_MAX - wsize || (n && n > SIZE_MAX / (wsize + copy))) return 0;
    return n * (wsize + copy);
}

void sortrow(int type, const longrow &row, void *scratch) {
    sorts[type - firsttype](row, nullptr, scratch);
}

void mergerow(int type, const longrow &row, const sortedblocks &blocks, void *scratch) {
    sorts[type - firsttype](row, &blocks, scratch);
}

int longrows(const sk::stables &table, int type, const void *keys, void *keys_out, void *pos_out,
             std::size_t n, std::size_t count, unsigned flags) {
    // As segments, whose blocks the table sorts many at a time.
    if (n <= mergemost(keysizes[type - firsttype]))
        return rows(table, type, keys, keys_out, pos_out, n, count, flags);
    const std::size_t bytes = rowscratch(type, n, 0);
    void *scratch = bytes ? std::malloc(bytes) : nullptr;
    if (!scratch) return SORTKERNELS_ENOMEM;
    const std::size_t ksize = keysizes[type - firsttype];
    const bool pos64 = (flags & SORTKERNELS_POS64) != 0;
    const std::size_t psize = pos64 ? 8 : 4;
    const auto *in = static_cast<const unsigned char *>(keys);
    auto *kout = static_cast<unsigned char *>(keys_out),
         *pout = static_cast<unsigned char *>(pos_out);
    for (std::size_t r = 0; r < count; ++r) {
        const std::size_t at = r * n;
        const longrow row = {in + at * ksize,
                             kout ? kout + at * ksize : nullptr,
                             pout ? pout + at * psize : nullptr,
                             pos64,
                             nullptr,
                             nullptr,
                             0,
                             n,
                             flags};
        sortrow(type, row, scratch);
    }
    std::free(scratch);
    return 0;
}

}  // namespace stable
