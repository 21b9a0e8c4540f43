// Records by their bits: a key is built and read as its 32-bit pattern
// through memcpy, so NaN payloads and signs survive.  Two tables are equal
// when their bytes are, and one is a permutation of the other when it holds
// the same records, bit for bit.
#ifndef SORTKERNELS_RECORDS_H
#define SORTKERNELS_RECORDS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sortkernels.h"

inline std::uint32_t bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline std::uint32_t keybits(const datarec &r) {
    std::uint32_t b;
    std::memcpy(&b, &r.v, sizeof b);
    return b;
}

inline datarec rec(std::uint32_t key, std::uint32_t idx) {
    datarec r;
    std::memcpy(&r.v, &key, sizeof key);
    r.idx = idx;
    return r;
}

// A record as one 64-bit word: key bits above, index bits below.
inline std::uint64_t word(const datarec &r) { return std::uint64_t{keybits(r)} << 32 | r.idx; }

// Empty tables are the same, whatever their pointers (null for an empty
// vector's, which memcmp may not take).
inline bool samebits(const datarec *a, const datarec *b, std::size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(datarec)) == 0;
}

// Whether out[0..n-1] holds exactly the records of in[0..n-1].
inline bool permutation(const datarec *in, const datarec *out, unsigned n) {
    std::vector<std::uint64_t> a(n), b(n);
    for (unsigned j = 0; j < n; ++j) {
        a[j] = word(in[j]);
        b[j] = word(out[j]);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
}

// Records as "key bits (value) / index", one per line.
inline std::string show(const datarec *t, unsigned n) {
    std::string s;
    char line[64];
    for (unsigned j = 0; j < n; ++j) {
        (void)std::snprintf(line, sizeof line, "  %08x (%g) / %u\n",
                            static_cast<unsigned>(keybits(t[j])), static_cast<double>(t[j].v),
                            static_cast<unsigned>(t[j].idx));
        s += line;
    }
    return s;
}

// Records between sentinel records, guard of them on each side, the first
// sentinel shift bytes past a 32-byte boundary, so that the records may
// stand at any byte alignment (at() is then a misaligned pointer, for the
// library alone, which promises to take one: read the records through
// records()).  changed() names the first sentinel byte
// that differs from how it was made, or is empty.
class framed {
  public:
    static constexpr std::size_t guard = 4;

    framed(const std::vector<datarec> &in, std::size_t shift)
        : n_(in.size()), area_((2 * guard + n_) * sizeof(datarec) + 64) {
        base_ = area_.data() + (32 - reinterpret_cast<std::uintptr_t>(area_.data()) % 32) + shift;
        for (std::size_t j = 0; j < 2 * guard; ++j) {
            const datarec s =
                rec(0x5e000000u + static_cast<std::uint32_t>(j), ~static_cast<std::uint32_t>(j));
            std::memcpy(base_ + (j < guard ? j : n_ + j) * sizeof s, &s, sizeof s);
        }
        if (n_) std::memcpy(base_ + guard * sizeof(datarec), in.data(), n_ * sizeof(datarec));
        before_.assign(base_, base_ + bytes());
    }

    datarec *at() const { return reinterpret_cast<datarec *>(base_ + guard * sizeof(datarec)); }

    std::vector<datarec> records() const {
        std::vector<datarec> r(n_);
        if (n_) std::memcpy(r.data(), base_ + guard * sizeof(datarec), n_ * sizeof(datarec));
        return r;
    }

    std::string changed() const {
        const std::size_t side = guard * sizeof(datarec);
        for (std::size_t j = 0; j < side; ++j) {
            if (base_[j] != before_[j])
                return "byte " + std::to_string(side - j) + " before the records changed";
            const std::size_t e = bytes() - 1 - j;
            if (base_[e] != before_[e])
                return "byte " + std::to_string(j) + " after the records changed";
        }
        return "";
    }

  private:
    std::size_t bytes() const { return (2 * guard + n_) * sizeof(datarec); }
    std::size_t n_;
    std::vector<unsigned char> area_;
    unsigned char *base_;
    std::vector<unsigned char> before_;
};

#endif
