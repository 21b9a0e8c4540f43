// Sixteen 32-bit lanes in plain C++: the vocabulary of kernels/batch/wide.h
// without intrinsics, so that its columns of sixteen tables (the transposes,
// the masks, the tails) run in the tests on any CPU.  Bits move by memcpy;
// a key compares as a float.  The groups of a some that are not live are
// neither read nor written, as the masked loads and stores of AVX-512 leave
// them.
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

    static f quad(const col::four &q) { return load(q.p, 15, 16); }
    static f quad(const col::some &q) { return load(q.p, q.live, 16); }
    static f duo(const col::four &q) { return load(q.p, 15, 8); }
    static f duo(const col::some &q) { return load(q.p, q.live, 8); }
    static void unquad(const col::four &q, const f &x) { store(q.p, 15, x, 0, 16); }
    static void unquad(const col::some &q, const f &x) { store(q.p, q.live, x, 0, 16); }
    static void unduo(const col::four &q, const f &x) { store(q.p, 15, x, 0, 8); }
    static void unduo(const col::some &q, const f &x) { store(q.p, q.live, x, 0, 8); }
    static void unduohigh(const col::four &q, const f &x) { store(q.p, 15, x, 2, 8); }
    static void unduohigh(const col::some &q, const f &x) { store(q.p, q.live, x, 2, 8); }

    // Lane s of each group of a and lane t of b, into lanes 0 .. 3 of it.
    static f pick(const f &a, const f &b, const int (&from)[4], const bool (&fromb)[4]) {
        f r;
        for (int g = 0; g < 16; g += 4)
            for (int i = 0; i < 4; ++i) r.w[g + i] = (fromb[i] ? b : a).w[g + from[i]];
        return r;
    }
    static f ziplo(const f &a, const f &b) { return pick(a, b, {0, 0, 1, 1}, {0, 1, 0, 1}); }
    static f ziphi(const f &a, const f &b) { return pick(a, b, {2, 2, 3, 3}, {0, 1, 0, 1}); }
    static f lows(const f &a, const f &b) { return pick(a, b, {0, 1, 0, 1}, {0, 0, 1, 1}); }
    static f highs(const f &a, const f &b) { return pick(a, b, {2, 3, 2, 3}, {0, 0, 1, 1}); }

    static mask outoforder(const f &a, const f &b) {
        mask m = 0;
        for (int j = 0; j < 16; ++j) {
            float x, y;
            std::memcpy(&x, &a.w[j], sizeof x);
            std::memcpy(&y, &b.w[j], sizeof y);
            m |= static_cast<mask>(!(x <= y)) << j;
        }
        return m;
    }
    static f select(mask m, const f &a, const f &b) {
        f r;
        for (int j = 0; j < 16; ++j) r.w[j] = (m >> j & 1) ? b.w[j] : a.w[j];
        return r;
    }

  private:
    // bytes from p[g] into group g where live, zeros elsewhere.
    static f load(datarec *const (&p)[4], unsigned live, std::size_t bytes) {
        f x = {};
        for (int g = 0; g < 4; ++g)
            if (live >> g & 1) std::memcpy(&x.w[4 * g], p[g], bytes);
        return x;
    }
    // bytes from lane from of group g to p[g] where live.
    static void store(datarec *const (&p)[4], unsigned live, const f &x, int from,
                      std::size_t bytes) {
        for (int g = 0; g < 4; ++g)
            if (live >> g & 1) std::memcpy(p[g], &x.w[4 * g + from], bytes);
    }
};

#endif
