// Split arrays for the tests: the ways to pass them (modes), key bits
// where ties, +-0 and NaNs meet, arrays between guards of sentinels, what
// sortkernels_sort makes of the same records, and the check of a path's
// columns on split arrays (batch/split.h) against it.
#ifndef SORTKERNELS_SPLITCASE_H
#define SORTKERNELS_SPLITCASE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "paths.h"
#include "records.h"
#include "sortkernels.h"

namespace splitcase {

using u32 = std::uint32_t;
using std::size_t;

// How the arrays are passed: idx given or NULL (positions), which outputs,
// whether they are the inputs themselves.
struct mode {
    const char *name;
    bool idx;      // idx given
    bool keysout;  // keys written
    bool idxout;   // indices written
    bool inplace;  // the outputs are the inputs
};

inline const mode modes[] = {
    {"out", true, true, true, false},        {"inplace", true, true, true, true},
    {"argsort", false, true, true, false},   {"argsort_idx_only", false, false, true, false},
    {"keys_only", true, true, false, false}, {"keys_only_inplace", false, true, false, true},
    {"idx_only", true, false, true, false},  {"idx_only_inplace", true, false, true, true},
};

// Words around each array, as in batch_test: a stray write shows there.
constexpr size_t guard = 40;
constexpr u32 sentinel = 0x5e5e5e5eu;

// Key bits: random patterns (NaNs, denormals, infinities among them), and
// in every other table a few values, so that ties, +-0 and NaNs meet.
inline std::vector<u32> keybits(size_t total, size_t n, std::mt19937 &gen) {
    static const u32 few[] = {bits(0.0f),  bits(-0.0f), bits(1.0f), bits(-1.0f),
                              0x7fc00000u, 0xff800001u, 0x00000001u};
    std::vector<u32> k(total);
    for (size_t i = 0; i < total; ++i)
        k[i] = n && (i / n) % 2 ? few[gen() % 7] : static_cast<u32>(gen());
    return k;
}

// An array of total words between guards of sentinels.
struct area {
    std::vector<u32> w;
    explicit area(const std::vector<u32> &in) : w(guard + in.size() + guard, sentinel) {
        std::copy(in.begin(), in.end(), w.begin() + guard);
    }
    explicit area(size_t total) : w(guard + total + guard, sentinel) {}
    u32 *data() { return w.data() + guard; }
    float *keys() { return reinterpret_cast<float *>(data()); }
};

// The words of a, guards included, against: guards of sentinels around
// mid (or sentinels throughout, mid empty).
inline ::testing::AssertionResult holds(const area &a, const std::vector<u32> &mid, size_t total) {
    for (size_t i = 0; i < a.w.size(); ++i) {
        const bool in = i >= guard && i < guard + total;
        const u32 want = in ? (mid.empty() ? sentinel : mid[i - guard]) : sentinel;
        if (a.w[i] != want) {
            char s[160];
            (void)std::snprintf(s, sizeof s, "word %td %s: %08x, want %08x",
                                static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(guard),
                                in ? "of the array" : "of the guards", a.w[i], want);
            return ::testing::AssertionFailure() << s;
        }
    }
    return ::testing::AssertionSuccess();
}

// A case: its arrays, and what sortkernels_sort makes of their records as
// the words of the outputs, in the order asked for.
struct tables {
    std::vector<u32> k, x, wk, wx;
    int want;  // what sortkernels_sort returned
};

inline tables make(const mode &md, size_t n, size_t count, unsigned flags, std::mt19937 &gen) {
    const size_t total = n * count;
    tables c{keybits(total, n, gen), std::vector<u32>(total), std::vector<u32>(total),
             std::vector<u32>(total), 0};
    for (size_t i = 0; i < total; ++i)
        c.x[i] = md.idx ? static_cast<u32>(gen()) : static_cast<u32>(i % n);
    std::vector<datarec> t(total);
    for (size_t i = 0; i < total; ++i) t[i] = rec(c.k[i], c.x[i]);
    c.want = sortkernels_sort(t.data(), n, count);
    for (size_t i = 0; i < total; ++i) {
        const size_t from = flags ? i / n * n + n - 1 - i % n : i;
        c.wk[i] = keybits(t[from]);
        c.wx[i] = t[from].idx;
    }
    return c;
}

// The four arrays of a case, and the call's pointers to them.
struct arena {
    area ak, ax, ok, ox;
    float *kout;
    u32 *xout;
    arena(const mode &md, const tables &c)
        : ak(c.k),
          ax(c.x),
          ok(c.k.size()),
          ox(c.k.size()),
          kout(md.keysout ? (md.inplace ? ak.keys() : ok.keys()) : nullptr),
          xout(md.idxout ? (md.inplace ? ax.data() : ox.data()) : nullptr) {}
    const float *keys() { return ak.keys(); }
    const u32 *idx(const mode &md) { return md.idx ? ax.data() : nullptr; }

    // Each output the sorted words of the first done words and, past them,
    // as it was; every other word as it was.
    ::testing::AssertionResult sorted(const mode &md, const tables &c, size_t done) const {
        const auto upto = [done](const std::vector<u32> &sorted, const std::vector<u32> &was) {
            std::vector<u32> w = was;
            std::copy(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(done),
                      w.begin());
            return w;
        };
        const size_t total = c.k.size();
        const std::vector<u32> none(total, sentinel);
        const bool kin = md.keysout && md.inplace, xin = md.idxout && md.inplace;
        const bool kto = md.keysout && !md.inplace, xto = md.idxout && !md.inplace;
        for (const auto &[a, want, what] :
             {std::make_tuple(&ak, kin ? upto(c.wk, c.k) : c.k, "keys"),
              std::make_tuple(&ax, xin ? upto(c.wx, c.x) : c.x, "idx"),
              std::make_tuple(&ok, kto ? upto(c.wk, none) : none, "keys_out"),
              std::make_tuple(&ox, xto ? upto(c.wx, none) : none, "idx_out")}) {
            ::testing::AssertionResult r = holds(*a, want, total);
            if (!r) return r << " (" << what << ")";
        }
        return ::testing::AssertionSuccess();
    }
};

// Every length from 2 up: those a path's columns have.
inline std::vector<size_t> everylength() {
    std::vector<size_t> all;
    for (size_t n = 2; n <= SORTKERNELS_MAXN; ++n) all.push_back(n);
    return all;
}

// The columns of split arrays of s, called directly, in mode md and both
// orders, at each of the lengths, every one of which s must have, on counts
// that cross a block of sixteen tables and the distance the blocks fetch
// ahead: the whole blocks it says it sorted as sortkernels_sort's records,
// at most a block's tables left, and every word past them as it was.
inline ::testing::AssertionResult incolumns(const char *name, const sk::splits &s, const mode &md,
                                            std::mt19937 &gen,
                                            const std::vector<size_t> &lengths = everylength()) {
    for (size_t n : lengths)
        for (size_t count : {0, 1, 3, 4, 7, 8, 15, 16, 17, 33, 131, 203})
            for (unsigned flags : {0u, SORTKERNELS_ASCENDING}) {
                const tables c = make(md, n, count, flags, gen);
                arena a(md, c);
                const auto bytes = [](const void *q) {
                    return static_cast<const unsigned char *>(q);
                };
                const sk::words w{bytes(a.keys()), bytes(a.idx(md)),
                                  reinterpret_cast<unsigned char *>(a.kout),
                                  reinterpret_cast<unsigned char *>(a.xout), flags != 0};
                const std::string at = std::string(name) + ", " + md.name + ", n " +
                                       std::to_string(n) + ", count " + std::to_string(count) +
                                       (flags ? ", ascending" : "");
                if (!s.sort[n]) return ::testing::AssertionFailure() << at << ": no columns";
                const size_t done = s.sort[n](w, count);
                if (done > count || count - done >= 16)
                    return ::testing::AssertionFailure() << at << ": " << done << " sorted";
                ::testing::AssertionResult r = a.sorted(md, c, n * done);
                if (!r) return r << ", " << at << ", " << done << " sorted";
            }
    return ::testing::AssertionSuccess();
}

}  // namespace splitcase

#endif
