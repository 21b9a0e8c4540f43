// Columns of sixteen tables on a vocabulary V of sixteen 32-bit lanes: the
// AVX-512 intrinsics (batch/avx512.cpp) or plain C++ (the tests'
// tests/support/lanes16.h), so that the transposes, the masks and the tails
// below run on any CPU in the tests, and only V needs the hardware.
//
// A vector is four groups of four lanes, [g0 | g1 | g2 | g3], group g being
// lanes 4g .. 4g + 3; lane j of a column holds table j.  The wires go in and
// out a chunk of eight at a time: a chunk is one 512-bit row of each table,
// records 8c .. 8c + 7 (fewer at the end of a length that is no multiple of
// eight, the rest of the row masked off), so each of its groups holds two
// wires' records.  A 4x4 transpose of the groups of the rows of tables a,
// a + 4, a + 8, a + 12, then the 4x4 transpose within each group, give the
// columns.  V names:
//   f                         the vector
//   row(p), row(p, lanes)     the 64 bytes at p; or only the lanes of the
//                             mask lanes (bit j: lane j), zeros in the others,
//                             whose bytes are not read
//   unrow(p, x), unrow(p, x, lanes)   the same, stored
//   groups<a, b, c, d>(x, y)  [x.ga | x.gb | y.gc | y.gd]
//   ziplo(x, y), ziphi(x, y)  in each group: [x0 y0 x1 y1], [x2 y2 x3 y3]
//   within<a, b, c, d>(x)     in each group: [xa xb xc xd]
//   mix<P>(x, y)              lane l from lane P::at(l) of [x | y], 32 lanes
//   lows(x, y), highs(x, y)   in each group: [x0 x1 y0 y1], [x2 x3 y2 y3]
//   quad(four), duo(four)     group g: the 16 bytes at p[g] (two records), or
//                             the 8 at p[g] (one) and two zero lanes
//   unquad, unduo, unduohigh  (fourout) group g, or its low or its high 8
//                             bytes, to p[g]
//   splat(x)                  the 32-bit x in every lane
//   mask, outoforder(x, y)    the lanes where not(x <= y), NaN included; a
//                             signalling compare, so a NaN raises invalid
//   select(m, x, y)           y in the lanes of m, x in the others
//   lesser(x, y), greater(x, y)   x < y ? x : y and x > y ? x : y as floats,
//                             y's bits on a tie or a NaN; as signalling as
//                             the compare
//   least(x, y)               in each lane the less of x and y as signed
//                             32-bit integers
//   negzeros(x)               the even lanes of x (a row's keys) that hold
//                             -0's bits
//   plainfp()                 whether the caller's flush-to-zero and
//                             denormals-are-zero are off
#ifndef SORTKERNELS_BATCH_WIDE_H
#define SORTKERNELS_BATCH_WIDE_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "batch/columns.h"
#include "inline.h"
#include "networks.h"
#include "place.h"
#include "sortkernels.h"

namespace col {

// Four places, one for each group of a vector: to load from, or to store.
template <class B>
struct fourof {
    B *p[4];
};
using four = fourof<const unsigned char>;
using fourout = fourof<unsigned char>;

// The last tables of a batch, fewer than sixteen: those at t, tables of them.
struct part {
    datarec *t;
    unsigned tables;
};

// From 28 records up the comparators run in an order that works on
// fifteen wires at a time (columns.h): their thirty columns and the
// exchange's two temporaries fill the 32 registers.  At 32 it took the
// stack references of the unrolled network from 680 to 230 and the time
// in cache by a tenth or less; at 16 to 24, where few columns spill, it
// made the block slower, in cache by up to a tenth (docs/performance.md).
template <int n>
constexpr int widelive = n >= 28 ? 15 : 0;

// The wires in chunks of eight, each loaded just before the first
// comparator of any of its wires and output positions 8c .. 8c + 7 stored
// just after the last comparator of their wires.
template <int n>
struct chunks {
    using l = life<n, widelive<n>>;
    static constexpr int count = (n + 7) / 8;
    static constexpr int wires(int c) { return n - 8 * c < 8 ? n - 8 * c : 8; }
    static constexpr unsigned lanes(int c) { return (1u << 2 * wires(c)) - 1; }
    static constexpr int loadat(int c) {
        int at = networks::ncomps<n>;
        for (int w = 8 * c; w < 8 * c + wires(c); ++w) at = l::first(w) < at ? l::first(w) : at;
        return at;
    }
    static constexpr int storeat(int c) {
        int at = -1;
        for (int k = 8 * c; k < 8 * c + wires(c); ++k) {
            const int x = l::last(networks::outwire<n>(k));
            at = x > at ? x : at;
        }
        return at;
    }
};

template <int n>
struct rowprogram {
    static constexpr int size = 2 * chunks<n>::count + networks::ncomps<n>;
    op ops[size];
    bool ordered;  // every chunk stored after it is loaded
};

template <int n>
constexpr rowprogram<n> rowschedule() {
    using h = chunks<n>;
    rowprogram<n> p{};
    p.ordered = true;
    int k = 0, loadat[h::count] = {}, storeat[h::count] = {};
    for (int c = 0; c < h::count; ++c) {
        loadat[c] = h::loadat(c), storeat[c] = h::storeat(c);
        p.ordered = p.ordered && loadat[c] <= storeat[c];
    }
    for (int s = 0; s < networks::ncomps<n>; ++s) {
        for (int c = 0; c < h::count; ++c)
            if (loadat[c] == s) p.ops[k++] = {op::load, c};
        p.ops[k++] = {op::cx, order<n, widelive<n>>.at[s]};
        for (int c = 0; c < h::count; ++c)
            if (storeat[c] == s) p.ops[k++] = {op::store, c};
    }
    return p;
}

template <int n>
inline constexpr rowprogram<n> rowplan = rowschedule<n>();

// Blocks of sixteen tables from this length up are fetched ahead, as
// columns.h fetches blocks of eight from nine records up: the AVX-512
// path's loads wait on memory at lengths where those of AVX2 do not.  From
// memory it took the time at n = 5 to 24 to between a half and a third,
// with no cost seen in cache; at 2 and 3 the runs disagreed, at 32 they
// spread too far to say (docs/performance.md).
constexpr int widefetchfrom = 4;

// The lengths whose blocks take the lean keys (cx below) when they can:
// those where the look for -0 costs less than the lean keys gain, in cache
// 12 to 23 % at n = 5 to 8 and 12 (the single kernel's network, 72
// comparators), and data with a -0 in most blocks pays at most 2 % for
// the look.  At 4 the chain is too short to pay for the look; at 9 to 11
// and from 13 the block waits on its loads and stores (two chunks,
// spills) more than on the chain (docs/performance.md).
template <int n>
constexpr bool widelean = (n >= 5 && n <= 8) || n == 12;

// The two-source permutes (mix) that take blocks of tables of three
// records into columns and back (for any n, but they take 4n^2 a block of
// sixteen: at 5, 6 and 7 the quads below measured 10 to 20 % faster).  A block is 2n rows, record j
// of table t the 64-bit word nt + j of the block, its key in the word's low lane; rows nh .. nh + n
// - 1 hold tables 8h .. 8h + 7.  The records j of such a half-block gather into one vector row by
// row: step s takes the words of row s into [the words of rows 0 .. s - 1 where they go | row s]
// (for s = 1, [row 0 | row 1]).  The records of tables 0 .. 7 and 8 .. 15 then split into the
// columns of keys and of indices.  The way back joins each output position's columns into two
// vectors of records and scatters them into rows, each row's words of position s at step s.
namespace strided {
template <int n, int j, int s>
struct gather {
    static constexpr int at(int l) {
        const int g = n * (l / 2) + j;
        if (g >= 8 * s && g < 8 * s + 8) return 16 + 2 * (g - 8 * s) + l % 2;
        if (g < 8 * s) return s == 1 ? 2 * g + l % 2 : l;
        return 0;  // a word of a later row
    }
};
template <int half>  // the keys (0) or the indices (1) of [x | y]'s words
struct split {
    static constexpr int at(int l) { return 16 * (l / 8) + 2 * (l % 8) + half; }
};
template <int h>  // records of tables 8h .. 8h + 7 from keys x and indices y
struct join {
    static constexpr int at(int l) { return 16 * (l % 2) + 8 * h + l / 2; }
};
template <int n, int r, int s>
struct scatter {
    static constexpr int at(int l) {
        const int g = 8 * r + l / 2, j = g % n, t = g / n;
        if (j == s) return 16 + 2 * t + l % 2;
        if (j < s) return s == 1 ? 2 * t + l % 2 : l;
        return 0;  // a later position's
    }
};
}  // namespace strided

// f(0), f(1), .. f(count - 1), each an std::integral_constant.
template <class F, int... i>
VEC_INLINE void upto(F f, std::integer_sequence<int, i...>) {
    (f(std::integral_constant<int, i>()), ...);
}
template <int count, class F>
VEC_INLINE void upto(F f) {
    upto(f, std::make_integer_sequence<int, count>());
}

template <class V, bool lean, int wires = 0>
struct quads;

template <class V>
struct sixteen {
    using v = typename V::f;

    // Comparator (a, b) in every lane: where not(key a <= key b) both the
    // keys and the indices exchange, the indices by the mask of that one
    // compare.  The keys take the same mask, or, lean, are the lesser and
    // the greater of the two: the mask's choice bit for bit, but on a tie
    // of +0 and -0, or under denormals-are-zero of a denormal and a zero
    // (lean below).  Lean keys wait for no mask, so the chain of keys
    // through the network runs at the latency of a min or a max, on Zen 5
    // 2 cycles a comparator against 7 through the mask: 10 to 25 % of a
    // block's time from n = 3 to 31 (docs/performance.md).
    template <bool lean>
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        const typename V::mask m = V::outoforder(ka, kb);
        const v k = ka, i = ia;
        if constexpr (lean) {
            ka = V::lesser(ka, kb);
            kb = V::greater(kb, k);
        } else {
            ka = V::select(m, ka, kb);
            kb = V::select(m, kb, k);
        }
        ia = V::select(m, ia, ib);
        ib = V::select(m, ib, i);
    }

    // Chunk c of table j: of a whole block, or of a tail, where a table
    // past its end is neither read nor written (its address is the tail's
    // first record, under an empty mask).
    template <int n, int c>
    static VEC_INLINE v load(datarec *t, int j) {
        datarec *p = t + j * n + 8 * c;
        if constexpr (chunks<n>::wires(c) == 8)
            return V::row(p);
        else
            return V::row(p, chunks<n>::lanes(c));
    }
    template <int n, int c>
    static VEC_INLINE v load(part q, int j) {
        const bool live = static_cast<unsigned>(j) < q.tables;
        return V::row(live ? q.t + j * n + 8 * c : q.t, live ? chunks<n>::lanes(c) : 0u);
    }
    template <int n, int c>
    static VEC_INLINE void store(datarec *t, int j, v x) {
        datarec *p = t + j * n + 8 * c;
        if constexpr (chunks<n>::wires(c) == 8)
            V::unrow(p, x);
        else
            V::unrow(p, x, chunks<n>::lanes(c));
    }
    template <int n, int c>
    static VEC_INLINE void store(part q, int j, v x) {
        const bool live = static_cast<unsigned>(j) < q.tables;
        V::unrow(live ? q.t + j * n + 8 * c : q.t, x, live ? chunks<n>::lanes(c) : 0u);
    }

    // Row r of a block of sixteen tables, eight records; of a tail, the
    // lanes of its tables.
    template <int n>
    static VEC_INLINE v blockrow(datarec *t, int r) {
        return V::row(t + 8 * r);
    }
    // The lanes of row r that hold records of the tail's tables.
    template <int n>
    static VEC_INLINE unsigned rowlanes(part q, int r) {
        const unsigned records = q.tables * unsigned{n}, from = 8 * static_cast<unsigned>(r);
        const unsigned rest = records > from ? records - from : 0;
        return rest >= 8 ? 0xffffu : (1u << 2 * rest) - 1;
    }
    template <int n>
    static VEC_INLINE v blockrow(part q, int r) {
        const unsigned lanes = rowlanes<n>(q, r);
        return V::row(lanes ? q.t + 8 * r : q.t, lanes);
    }
    template <int n>
    static VEC_INLINE void unblockrow(datarec *t, int r, v x) {
        V::unrow(t + 8 * r, x);
    }
    template <int n>
    static VEC_INLINE void unblockrow(part q, int r, v x) {
        const unsigned lanes = rowlanes<n>(q, r);
        V::unrow(lanes ? q.t + 8 * r : q.t, x, lanes);
    }

    // Within each group, the 4x4 transpose: y[j] lane i = x[i] lane j.
    static VEC_INLINE void transpose(v &x0, v &x1, v &x2, v &x3) {
        const v a = V::ziplo(x0, x1), b = V::ziplo(x2, x3);  // [x00 x10 x01 x11], [x20 x30 x21 x31]
        const v c = V::ziphi(x0, x1), d = V::ziphi(x2, x3);  // [x02 x12 x03 x13], [x22 x32 x23 x33]
        x0 = V::lows(a, b);
        x1 = V::highs(a, b);
        x2 = V::lows(c, d);
        x3 = V::highs(c, d);
    }

    // The 4x4 transpose of groups: y[j] group i = x[i] group j.
    static VEC_INLINE void transposegroups(v &x0, v &x1, v &x2, v &x3) {
        const v a = V::template groups<0, 1, 0, 1>(x0, x1),
                b = V::template groups<0, 1, 0, 1>(x2, x3);
        const v c = V::template groups<2, 3, 2, 3>(x0, x1),
                d = V::template groups<2, 3, 2, 3>(x2, x3);
        x0 = V::template groups<0, 2, 0, 2>(a, b);  // [x0.g0 | x1.g0 | x2.g0 | x3.g0]
        x1 = V::template groups<1, 3, 1, 3>(a, b);
        x2 = V::template groups<0, 2, 0, 2>(c, d);
        x3 = V::template groups<1, 3, 1, 3>(c, d);
    }

    // Chunk c of the sixteen tables into the columns of its wires: x[a]
    // rows of tables a, a + 4, a + 8, a + 12, transposed by groups, holds
    // in x[a][g] group h wires 8c + 2g, 8c + 2g + 1 of table a + 4h; the
    // transpose of x[0..3][g] within groups makes them columns.
    template <int n, int c, class T>
    static VEC_INLINE void in(T t, v *k, v *i) {
        if constexpr (n == 4) {
            // Rows 2r and 2r + 1 hold tables 4r .. 4r + 3, groups 0, 1 of
            // the first, 2, 3 of the second: by groups, the rows make
            // records 0, 1 and 2, 3 of tables a, a + 4, a + 8, a + 12.
            v x[8];
            for (int r = 0; r < 8; ++r) x[r] = blockrow<n>(t, r);
            transposegroups(x[0], x[2], x[4], x[6]);  // tables a = 0, 1 of each four
            transposegroups(x[1], x[3], x[5], x[7]);  // tables a = 2, 3
            transpose(x[0], x[4], x[1], x[5]);
            transpose(x[2], x[6], x[3], x[7]);
            k[0] = x[0], i[0] = x[4], k[1] = x[1], i[1] = x[5];
            k[2] = x[2], i[2] = x[6], k[3] = x[3], i[3] = x[7];
            return;
        }
        v x[4][4];
        for (int a = 0; a < 4; ++a) {
            for (int h = 0; h < 4; ++h) x[a][h] = load<n, c>(t, a + 4 * h);
            transposegroups(x[a][0], x[a][1], x[a][2], x[a][3]);
        }
        for (int g = 0; 2 * g < chunks<n>::wires(c); ++g) {
            transpose(x[0][g], x[1][g], x[2][g], x[3][g]);
            const int w = 8 * c + 2 * g;
            k[w] = x[0][g], i[w] = x[1][g];
            if (w + 1 < n) k[w + 1] = x[2][g], i[w + 1] = x[3][g];
        }
    }

    // Output positions 8c .. 8c + 7 from the columns of their wires (ko,
    // io, in output order), back into rows: both transposes undone.
    template <int n, int c, class T>
    static VEC_INLINE void out(T t, const v *ko, const v *io) {
        if constexpr (n == 4) {
            v x[8];
            x[0] = ko[0], x[4] = io[0], x[1] = ko[1], x[5] = io[1];
            x[2] = ko[2], x[6] = io[2], x[3] = ko[3], x[7] = io[3];
            transpose(x[0], x[4], x[1], x[5]);
            transpose(x[2], x[6], x[3], x[7]);
            transposegroups(x[0], x[2], x[4], x[6]);
            transposegroups(x[1], x[3], x[5], x[7]);
            for (int r = 0; r < 8; ++r) unblockrow<n>(t, r, x[r]);
            return;
        }
        v x[4][4];
        for (int g = 0; g < 4; ++g) {
            x[0][g] = ko[2 * g], x[1][g] = io[2 * g];
            x[2][g] = ko[2 * g + 1], x[3][g] = io[2 * g + 1];
            transpose(x[0][g], x[1][g], x[2][g], x[3][g]);
        }
        for (int a = 0; a < 4; ++a) {
            transposegroups(x[a][0], x[a][1], x[a][2], x[a][3]);
            for (int h = 0; h < 4; ++h) store<n, c>(t, a + 4 * h, x[a][h]);
        }
    }

    // The columns of output positions 8c .. 8c + 7; past the end of the
    // length, any column, which the masks keep from memory.
    template <int n, int c>
    static VEC_INLINE void outputs(const v *k, const v *i, v *ko, v *io) {
        for (int j = 0; j < 8; ++j) {
            const int w = networks::outwire<n>(8 * c + j < n ? 8 * c + j : 8 * c);
            ko[j] = k[w], io[j] = i[w];
        }
    }

    // The block through the whole network, unrolled: every column index a
    // constant, so the columns can live in registers.
    template <int n, bool lean, class T, int... s>
    static VEC_INLINE void network(T t, std::integer_sequence<int, s...>) {
        static_assert(rowplan<n>.ordered, "a store would come before its load");
        v k[8 * chunks<n>::count], i[8 * chunks<n>::count];
        const auto step = [&](auto ss) VEC_LAMBDA {
            constexpr op o = rowplan<n>.ops[decltype(ss)::value];
            if constexpr (o.what == op::cx) {
                constexpr networks::comparator q = networks::net<n>::comps[o.x];
                cx<lean>(k[q.a], k[q.b], i[q.a], i[q.b]);
            } else if constexpr (o.what == op::load) {
                in<n, o.x>(t, k, i);
            } else {
                v ko[8], io[8];
                outputs<n, o.x>(k, i, ko, io);
                out<n, o.x>(t, ko, io);
            }
        };
        (step(std::integral_constant<int, s>()), ...);
    }

    // The same as a loop over the comparator list, every chunk loaded first
    // and stored last: the same exchanges in the same order.  Out of line,
    // so that the whole blocks' columns and the tail's never share a frame.
    template <int n, bool lean, class T, int... c>
    VEC_NOINLINE static void looped(T t, std::integer_sequence<int, c...>) {
        v k[8 * chunks<n>::count], i[8 * chunks<n>::count];
        (in<n, c>(t, k, i), ...);
        for (const networks::comparator &q : networks::net<n>::comps)
            cx<lean>(k[q.a], k[q.b], i[q.a], i[q.b]);
        // One place for the outputs of every chunk, so that the stack holds
        // one such set, not one a chunk.
        v ko[8], io[8];
        const auto put = [&](auto cc) {
            constexpr int x = decltype(cc)::value;
            outputs<n, x>(k, i, ko, io);
            out<n, x>(t, ko, io);
        };
        (put(std::integral_constant<int, c>()), ...);
    }

    template <int n, bool lean, class T>
    static VEC_INLINE void block(T t) {
        if constexpr (n <= SORTKERNELS_UNROLL)
            network<n, lean>(t, std::make_integer_sequence<int, rowprogram<n>::size>());
        else
            looped<n, lean>(t, std::make_integer_sequence<int, chunks<n>::count>());
    }

    // Whether the block's tables hold a -0 key, the keys being the even
    // lanes of its 2n rows.  -0's bits are the least signed 32-bit integer,
    // so a lane's least over the rows is -0 if any of them is: one integer
    // min a row, and one compare.
    template <int n, class T>
    static VEC_INLINE bool negzero(T t) {
        v low = blockrow<n>(t, 0);
        for (int r = 1; r < 2 * n; ++r) low = V::least(low, blockrow<n>(t, r));
        return V::negzeros(low) != 0;
    }

    // sort(lean) for the block at t, lean a std::bool_constant: lean where
    // the lean keys are the mask's, which they are unless two keys of a
    // table are +0 and -0, or denormals-are-zero reads a denormal as a
    // zero (plain, the caller's state, false).  So a block with no -0 key
    // takes it, at the lengths of widelean.
    template <int n, class T, class S>
    static VEC_INLINE void form(bool plain, T t, S sort) {
        if constexpr (widelean<n>)
            if (plain && !negzero<n>(t)) return sort(std::true_type());
        sort(std::false_type());
    }

    // Tables of two records sort where they lie, four a row: group g of
    // row r is table 4r + g, [k0 i0 k1 i1].  Its one comparator takes one
    // compare, of the key of wire a spread over the group against that of
    // wire b, so that the mask holds all four lanes of the group, and one
    // blend with the two records exchanged: five instructions a row and
    // no transpose.
    static VEC_INLINE v pair(v x) {
        constexpr networks::comparator c = networks::net<2>::comps[0];
        static_assert(networks::outwire<2>(0) == 0, "the output order of two wires");
        constexpr int a = 2 * c.a, b = 2 * c.b;
        const typename V::mask m =
            V::outoforder(V::template within<a, a, a, a>(x), V::template within<b, b, b, b>(x));
        return V::select(m, x, V::template within<2, 3, 0, 1>(x));
    }
    static void pairs(datarec *t, std::size_t count) {
        std::size_t r = 0;
        for (; 4 * r + 4 <= count; ++r) V::unrow(t + 8 * r, pair(V::row(t + 8 * r)));
        if (const unsigned rest = static_cast<unsigned>(count - 4 * r)) {
            const unsigned lanes = (1u << 4 * rest) - 1;
            V::unrow(t + 8 * r, pair(V::row(t + 8 * r, lanes)), lanes);
        }
    }

    // A block of sixteen tables of n records, whole or a tail, into columns
    // by the permutes of strided, through the network and back.
    template <int n, bool lean, class T>
    static VEC_INLINE void strides(T t) {
        using namespace strided;
        v x[2 * n], w[n][2], k[n], i[n];
        for (int r = 0; r < 2 * n; ++r) x[r] = blockrow<n>(t, r);
        upto<n>([&](auto j) VEC_LAMBDA {
            for (int h = 0; h < 2; ++h) {
                v a = x[n * h];
                upto<n - 1>([&](auto s) VEC_LAMBDA {
                    a = V::template mix<gather<n, j, s + 1>>(a, x[n * h + s + 1]);
                });
                w[j][h] = a;
            }
            k[j] = V::template mix<split<0>>(w[j][0], w[j][1]);
            i[j] = V::template mix<split<1>>(w[j][0], w[j][1]);
        });
        for (const networks::comparator &c : networks::net<n>::comps)
            cx<lean>(k[c.a], k[c.b], i[c.a], i[c.b]);
        for (int j = 0; j < n; ++j) {
            const int o = networks::outwire<n>(j);
            w[j][0] = V::template mix<join<0>>(k[o], i[o]);
            w[j][1] = V::template mix<join<1>>(k[o], i[o]);
        }
        upto<n>([&](auto r) VEC_LAMBDA {
            for (int h = 0; h < 2; ++h) {
                v a = w[0][h];
                upto<n - 1>([&](auto s) VEC_LAMBDA {
                    a = V::template mix<scatter<n, r, s + 1>>(a, w[s + 1][h]);
                });
                unblockrow<n>(t, n * h + r, a);
            }
        });
    }

    // Whole blocks of sixteen tables in columns, then the tail in one block
    // of its own under masks, through the same comparators in the same
    // order.  Below eight records, but for 4, a masked row carries few
    // records: the whole blocks of 5 to 7 go through columns.h two wires at
    // a time (quads below), those of 3 by the permutes of strided.  Two
    // records sort where they lie (pairs).
    template <int n>
    static void incolumns(datarec *t, std::size_t count);
    template <int n>
    static void run(datarec *t, std::size_t count) {
        if constexpr (n == 2)
            pairs(t, count);
        else
            incolumns<n>(t, count);
    }

    // One block, whole or the tail, in the form it may take (form), the
    // look for -0 and the network reading the same rows: of 3 records by
    // strided, of 5 to 7 whole by quads, else by chunks.
    template <int n, class T>
    static VEC_INLINE void one(T t, bool plain);

    // A whole block out of line where eachblock has two loops, one copy of
    // each form for both (as columns.h's oneblock); the tail in a frame of
    // its own, so that its columns do not add to those of the whole blocks
    // on the stack.
    template <int n>
    VEC_NOINLINE static void whole(datarec *t, bool plain) {
        one<n>(t, plain);
    }
    template <int n>
    VEC_NOINLINE static void tail(part q, bool plain) {
        one<n>(q, plain);
    }
};

// The columns of columns.h, two wires at a time: group g of vector c from
// table c + 4g, gathered from four places (the records of a table are
// anywhere in its row when n is not 2, 4 or a multiple of eight).
template <class V, bool lean, int wires>
struct quads {
    using v = typename V::f;
    static constexpr std::size_t lanes = 16;
    static constexpr int live = wires;  // 0 below eight records

    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        sixteen<V>::template cx<lean>(ka, kb, ia, ib);
    }

    // The bytes at p of tables c, c + 4, c + 8, c + 12, tables stride bytes
    // apart.
    template <std::size_t stride, class B>
    static VEC_INLINE fourof<B> at(B *p, int c) {
        return {
            {p + c * stride, p + (c + 4) * stride, p + (c + 8) * stride, p + (c + 12) * stride}};
    }

    // Four words of each table, at p + j * stride for table j, as the
    // columns a (the first word) .. d: those of tables c + 4g in group g of
    // vector c, transposed within groups.  Two records' keys and indices,
    // or four wires' keys or indices of split arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick4(const unsigned char *p, v &a, v &b, v &c, v &d) {
        a = V::quad(at<stride>(p, 0)), b = V::quad(at<stride>(p, 1));
        c = V::quad(at<stride>(p, 2)), d = V::quad(at<stride>(p, 3));
        sixteen<V>::transpose(a, b, c, d);
    }
    template <std::size_t stride>
    static VEC_INLINE void put4(unsigned char *p, v a, v b, v c, v d) {
        sixteen<V>::transpose(a, b, c, d);
        V::unquad(at<stride>(p, 0), a), V::unquad(at<stride>(p, 1), b);
        V::unquad(at<stride>(p, 2), c), V::unquad(at<stride>(p, 3), d);
    }

    // Records w, w + 1 of each table, and back.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        pick4<n * sizeof(datarec)>(place(t, w), k0, i0, k1, i1);
    }
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        put4<n * sizeof(datarec)>(place(t, r), ka, ia, kb, ib);
    }

    // Two words of each table, at p + j * stride for table j, as the
    // columns a (the first word) and b: [a, b, 0, 0] in group g of table
    // c + 4g, two and two of them zipped.  A lone record's key and index, or
    // two wires' keys or indices of split arrays.
    template <std::size_t stride>
    static VEC_INLINE void pick2(const unsigned char *p, v &a, v &b) {
        const v c = V::ziplo(V::duo(at<stride>(p, 0)), V::duo(at<stride>(p, 1)));  // [a0 a1 b0 b1]
        const v d = V::ziplo(V::duo(at<stride>(p, 2)), V::duo(at<stride>(p, 3)));  // [a2 a3 b2 b3]
        a = V::lows(c, d);
        b = V::highs(c, d);
    }
    // The columns back: group g of c holds tables 4g and 4g + 1, of d
    // tables 4g + 2 and 4g + 3.
    template <std::size_t stride>
    static VEC_INLINE void put2(unsigned char *p, v a, v b) {
        const v c = V::ziplo(a, b), d = V::ziphi(a, b);  // [a0 b0 a1 b1], [a2 b2 a3 b3]
        V::unduo(at<stride>(p, 0), c), V::unduohigh(at<stride>(p, 1), c);
        V::unduo(at<stride>(p, 2), d), V::unduohigh(at<stride>(p, 3), d);
    }

    // Record w alone of each table, and back.
    template <int n>
    static VEC_INLINE void in1(const datarec *t, int w, v &k, v &i) {
        pick2<n * sizeof(datarec)>(place(t, w), k, i);
    }
    template <int n>
    static VEC_INLINE void out1(datarec *t, int r, v k, v i) {
        put2<n * sizeof(datarec)>(place(t, r), k, i);
    }

    static VEC_INLINE v splat(std::uint32_t x) { return V::splat(x); }
};

// Split arrays (batch/split.h) in quads' columns, the comparators in an
// order that works on fifteen wires at a time, as sixteen's from 28 up.
template <class V>
using splitquads = quads<V, false, 15>;

template <class V>
template <int n>
void sixteen<V>::incolumns(datarec *t, std::size_t count) {
    const bool plain = V::plainfp();
    const std::size_t done =
        eachblock<16, n, widefetchfrom>(t, count, [plain](datarec *b) VEC_LAMBDA {
            if constexpr (n >= widefetchfrom)
                whole<n>(b, plain);
            else
                one<n>(b, plain);
        });
    if (count > done) tail<n>(part{t + done * n, static_cast<unsigned>(count - done)}, plain);
}

template <class V>
template <int n, class T>
VEC_INLINE void sixteen<V>::one(T t, bool plain) {
    form<n>(plain, t, [t](auto lean) VEC_LAMBDA {
        constexpr bool l = decltype(lean)::value;
        if constexpr (n == 3)
            strides<n, l>(t);
        else if constexpr (n > 4 && n < 8 && std::is_same<T, datarec *>::value)
            oneblock<quads<V, l>, n>(t);
        else
            block<n, l>(t);
    });
}

}  // namespace col

#endif
