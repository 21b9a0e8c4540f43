// Key bit patterns that try the compare rule: NaNs of both signs and any
// payload, signed zeros, denormals, infinities, the extremes of the normal
// range, and ties, most often in bulk.
#ifndef SORTKERNELS_KEYS_H
#define SORTKERNELS_KEYS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "records.h"

// Special key bit patterns.
constexpr std::uint32_t pzero = 0x00000000, nzero = 0x80000000;
constexpr std::uint32_t qnan = 0x7fc00000, nqnan = 0xffc00000;
constexpr std::uint32_t snan = 0x7fa00000, nsnan = 0xff800001;
constexpr std::uint32_t denorm = 0x00000001;  // smallest positive denormal

// A stream of keys, table by table.
class keysource {
  public:
    explicit keysource(std::uint32_t seed) : g(seed) {}

    std::uint32_t any() { return static_cast<std::uint32_t>(g()); }

    // A new table: a few keys that repeat, and how keys are mixed.
    void newtable() {
        for (std::uint32_t &p : palette) p = pick();
        mode = any() % 3;
    }

    std::uint32_t key() {
        if (mode == 0 || any() % 4 == 0) return palette[any() % 3];  // ties
        return mode == 1 ? pick() : any();
    }

  private:
    std::uint32_t pick() {
        // clang-format off
        static const std::uint32_t special[] = {
            pzero,      nzero,      qnan,       nqnan,      snan,       nsnan,
            0x7f800000, 0xff800000,                          // infinities
            denorm,     0x80000001, 0x007fffff, 0x807fffff,  // denormals
            0x00800000, 0x80800000, 0x7f7fffff, 0xff7fffff,  // smallest, largest normal
            bits(1),    bits(-1),   bits(0.5f), bits(2),
        };
        // clang-format on
        switch (any() % 6) {
        case 0: return special[any() % (sizeof special / sizeof *special)];
        case 1: return any() & 0x807fffff;                 // denormal or zero
        case 2: return (any() & 0x807fffff) | 0x7f800001;  // NaN of any payload
        case 3: return bits(static_cast<float>(static_cast<int>(any() % 17) - 8));
        default: return any();
        }
    }

    std::mt19937 g;
    std::uint32_t palette[3] = {};
    unsigned mode = 0;
};

// count tables of n records from the keysource of seed, each table drawn
// anew (its own mix of ties and bit patterns), indices any 32 bits.
inline std::vector<datarec> randomtables(unsigned n, std::size_t count, std::uint32_t seed) {
    keysource src(seed);
    std::vector<datarec> t(count * n);
    for (std::size_t k = 0; k < count; ++k) {
        src.newtable();
        for (unsigned j = 0; j < n; ++j) t[k * n + j] = rec(src.key(), src.any());
    }
    return t;
}

#endif
