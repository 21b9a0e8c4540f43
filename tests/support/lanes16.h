// Sixteen 32-bit lanes in plain C++: the vocabulary of kernels/batch/wide.h
// without intrinsics, so that its columns of sixteen tables (the transposes,
// the masks, the tails) run in the tests on any CPU.  Bits move by memcpy;
// a key compares as a float.  The lanes outside a mask are neither read nor
// written, as the masked loads and stores of AVX-512 leave them.
#ifndef SORTKERNELS_LANES16_H
#define SORTKERNELS_LANES16_H

#include <cstdint>
#include <cstring>

#include "batch/wide.h"

struct lanes16 {
    struct f {
        std::uint32_t w[16];
    };
    using mask = unsigned;

    static f row(const datarec *p) { return row(p, 0xffff); }
    static f row(const datarec *p, unsigned lanes) {
        f x = {};
        const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
        for (int j = 0; j < 16; ++j)
            if (lanes >> j & 1) std::memcpy(&x.w[j], b + 4 * j, 4);
        return x;
    }
    static void unrow(datarec *p, const f &x) { unrow(p, x, 0xffff); }
    static void unrow(datarec *p, const f &x, unsigned lanes) {
        unsigned char *b = reinterpret_cast<unsigned char *>(p);
        for (int j = 0; j < 16; ++j)
            if (lanes >> j & 1) std::memcpy(b + 4 * j, &x.w[j], 4);
    }

    // Group g from or to the bytes at p[g], from lane 4g + from.
    static f quad(const col::four &q) { return gather(q, 16); }
    static f duo(const col::four &q) { return gather(q, 8); }
    static void unquad(const col::fourout &q, const f &x) { scatter(q, x, 0, 16); }
    static void unduo(const col::fourout &q, const f &x) { scatter(q, x, 0, 8); }
    static void unduohigh(const col::fourout &q, const f &x) { scatter(q, x, 2, 8); }
    static f gather(const col::four &q, std::size_t bytes) {
        f x = {};
        for (int g = 0; g < 4; ++g) std::memcpy(&x.w[4 * g], q.p[g], bytes);
        return x;
    }
    static void scatter(const col::fourout &q, const f &x, int from, std::size_t bytes) {
        for (int g = 0; g < 4; ++g) std::memcpy(q.p[g], &x.w[4 * g + from], bytes);
    }

    static f splat(std::uint32_t x) {
        f r;
        for (auto &w : r.w) w = x;
        return r;
    }

    template <int a, int b, int c, int d>
    static f groups(const f &x, const f &y) {
        const int from[4] = {a, b, c, d};
        f r;
        for (int g = 0; g < 4; ++g)
            for (int i = 0; i < 4; ++i) r.w[4 * g + i] = (g < 2 ? x : y).w[4 * from[g] + i];
        return r;
    }

    // Lane from[i] of each group of x, or of y where fromy[i], into lane i.
    static f pick(const f &x, const f &y, const int (&from)[4], const bool (&fromy)[4]) {
        f r;
        for (int g = 0; g < 16; g += 4)
            for (int i = 0; i < 4; ++i) r.w[g + i] = (fromy[i] ? y : x).w[g + from[i]];
        return r;
    }
    template <int a, int b, int c, int d>
    static f within(const f &x) {
        return pick(x, x, {a, b, c, d}, {0, 0, 0, 0});
    }
    template <class P>
    static f mix(const f &x, const f &y) {
        f r;
        for (int l = 0; l < 16; ++l) r.w[l] = (P::at(l) < 16 ? x : y).w[P::at(l) % 16];
        return r;
    }
    static f ziplo(const f &x, const f &y) { return pick(x, y, {0, 0, 1, 1}, {0, 1, 0, 1}); }
    static f ziphi(const f &x, const f &y) { return pick(x, y, {2, 2, 3, 3}, {0, 1, 0, 1}); }
    static f lows(const f &x, const f &y) { return pick(x, y, {0, 1, 0, 1}, {0, 0, 1, 1}); }
    static f highs(const f &x, const f &y) { return pick(x, y, {2, 3, 2, 3}, {0, 0, 1, 1}); }

    static mask outoforder(const f &x, const f &y) {
        mask m = 0;
        for (int j = 0; j < 16; ++j) {
            float a, b;
            std::memcpy(&a, &x.w[j], sizeof a);
            std::memcpy(&b, &y.w[j], sizeof b);
            m |= static_cast<mask>(!(a <= b)) << j;
        }
        return m;
    }
    static f select(mask m, const f &x, const f &y) {
        f r;
        for (int j = 0; j < 16; ++j) r.w[j] = (m >> j & 1) ? y.w[j] : x.w[j];
        return r;
    }
    static f lesser(const f &x, const f &y) {
        return pickby(x, y, [](float a, float b) { return a < b; });
    }
    static f greater(const f &x, const f &y) {
        return pickby(x, y, [](float a, float b) { return a > b; });
    }
    // Lane j of x where first(x, y) holds in it, else of y.
    template <class F>
    static f pickby(const f &x, const f &y, F first) {
        f r;
        for (int j = 0; j < 16; ++j) {
            float a, b;
            std::memcpy(&a, &x.w[j], sizeof a);
            std::memcpy(&b, &y.w[j], sizeof b);
            r.w[j] = first(a, b) ? x.w[j] : y.w[j];
        }
        return r;
    }
    // Signed order is unsigned order with the sign bit flipped.
    static f least(const f &x, const f &y) {
        f r;
        for (int j = 0; j < 16; ++j)
            r.w[j] = (x.w[j] ^ 0x80000000u) < (y.w[j] ^ 0x80000000u) ? x.w[j] : y.w[j];
        return r;
    }
    static mask negzeros(const f &x) {
        mask m = 0;
        for (int j = 0; j < 16; j += 2) m |= static_cast<mask>(x.w[j] == 0x80000000u) << j;
        return m;
    }
    // The tests leave flush-to-zero and denormals-are-zero off.
    static bool plainfp() { return true; }
};

#endif
