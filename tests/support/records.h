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

inline bool samebits(const datarec *a, const datarec *b, std::size_t n) {
    return std::memcmp(a, b, n * sizeof(datarec)) == 0;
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

#endif
