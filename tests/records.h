// Records by their bits, for the tests: a key is built and read as its 32-bit
// pattern through memcpy, so NaN payloads and signs survive.
#ifndef SORTKERNELS_RECORDS_H
#define SORTKERNELS_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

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
