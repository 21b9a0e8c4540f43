// Scalar sorting networks with the fewest known comparators: 5 for 4 inputs,
// 19 for 8 (both optimal) and 39 for 12, the published optimal networks,
// written as a user would write them without vectors.  Each record is held
// as one 64-bit word (on a little-endian CPU the key is the low half, the
// index the high half) and a compare-exchange is a float compare whose
// result, as a mask, exchanges the two words: no branch.  Wires are input positions, one layer
// of the network per line.
#ifndef BENCH_NETWORKS_H
#define BENCH_NETWORKS_H

#include <cstdint>
#include <cstring>

#include "sortkernels.h"

namespace scalar {

using word = std::uint64_t;

// The key: the word's first four bytes in memory, on either byte order.
inline float key(word w) {
    float f;
    std::memcpy(&f, &w, sizeof f);
    return f;
}

// The record with the larger key to wire a, the other to wire b; equal keys
// stay.  The exchange is a mask, not a select, which compilers may turn into
// a branch.
inline void cx(word *w, int a, int b) {
    const word x = w[a], y = w[b];
    const word m = word{0} - (key(y) > key(x));
    const word d = (x ^ y) & m;
    w[a] = x ^ d;
    w[b] = y ^ d;
}

// clang-format off
inline void net4(datarec *t) {
    word w[4];
    std::memcpy(w, t, sizeof w);
    cx(w, 0, 1); cx(w, 2, 3);
    cx(w, 0, 2); cx(w, 1, 3);
    cx(w, 1, 2);
    std::memcpy(t, w, sizeof w);
}

inline void net8(datarec *t) {
    word w[8];
    std::memcpy(w, t, sizeof w);
    cx(w, 0, 2); cx(w, 1, 3); cx(w, 4, 6); cx(w, 5, 7);
    cx(w, 0, 4); cx(w, 1, 5); cx(w, 2, 6); cx(w, 3, 7);
    cx(w, 0, 1); cx(w, 2, 3); cx(w, 4, 5); cx(w, 6, 7);
    cx(w, 2, 4); cx(w, 3, 5);
    cx(w, 1, 4); cx(w, 3, 6);
    cx(w, 1, 2); cx(w, 3, 4); cx(w, 5, 6);
    std::memcpy(t, w, sizeof w);
}

inline void net12(datarec *t) {
    word w[12];
    std::memcpy(w, t, sizeof w);
    cx(w, 0, 8); cx(w, 1, 7); cx(w, 2, 6); cx(w, 3, 11); cx(w, 4, 10); cx(w, 5, 9);
    cx(w, 0, 1); cx(w, 2, 5); cx(w, 3, 4); cx(w, 6, 9); cx(w, 7, 8); cx(w, 10, 11);
    cx(w, 0, 2); cx(w, 1, 6); cx(w, 5, 10); cx(w, 9, 11);
    cx(w, 0, 3); cx(w, 1, 2); cx(w, 4, 6); cx(w, 5, 7); cx(w, 8, 11); cx(w, 9, 10);
    cx(w, 1, 4); cx(w, 3, 5); cx(w, 6, 8); cx(w, 7, 10);
    cx(w, 1, 3); cx(w, 2, 5); cx(w, 6, 9); cx(w, 8, 10);
    cx(w, 2, 3); cx(w, 4, 5); cx(w, 6, 7); cx(w, 8, 9);
    cx(w, 4, 6); cx(w, 5, 7);
    cx(w, 3, 4); cx(w, 5, 6); cx(w, 7, 8);
    std::memcpy(t, w, sizeof w);
}
// clang-format on

// The network of n records, n 4, 8 or 12.
constexpr void (*net(unsigned n))(datarec *) { return n == 4 ? net4 : n == 8 ? net8 : net12; }

}  // namespace scalar

#endif
