// sortkernels_sort_arrays against sortkernels_sort on records built from the
// same arrays, bit for bit, in every mode and for every length, with counts
// that cross the block of tables the function sorts at a time; no word
// beside an output may change, nor an input that is not also an output.
// The refusals, each with every byte of memory left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "records.h"
#include "sortkernels.h"

namespace {

using u32 = std::uint32_t;

// How the arrays are passed: idx given or NULL (positions), which outputs,
// whether they are the inputs themselves.
struct mode {
    const char *name;
    bool idx;      // idx given
    bool keysout;  // keys written
    bool idxout;   // indices written
    bool inplace;  // the outputs are the inputs
};

const mode modes[] = {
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
std::vector<u32> keybits(size_t total, size_t n, std::mt19937 &gen) {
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
::testing::AssertionResult holds(const area &a, const std::vector<u32> &mid, size_t total) {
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

// Counts for tables of n: none, a few, and around one, two and four blocks
// of the 256 records the function sorts at a time.
std::vector<size_t> countsfor(size_t n) {
    const size_t b = n ? 256 / n : 1;
    return {0, 1, 3, b - 1, b, b + 1, 2 * b + 3, 4 * b + 1};
}

class arrays : public testing::TestWithParam<int> {};

TEST_P(arrays, match_sortkernels_sort) {
    const mode md = modes[GetParam()];
    std::mt19937 gen(7);
    for (size_t n = 0; n <= SORTKERNELS_MAXN; ++n)
        for (size_t count : countsfor(n))
            for (unsigned flags : {0u, SORTKERNELS_ASCENDING}) {
                const size_t total = n * count;
                const std::vector<u32> k = keybits(total, n, gen);
                std::vector<u32> x(total);
                for (size_t i = 0; i < total; ++i)
                    x[i] = md.idx ? static_cast<u32>(gen()) : static_cast<u32>(i % n);

                // What sortkernels_sort makes of the same records.
                std::vector<datarec> t(total);
                for (size_t i = 0; i < total; ++i) t[i] = rec(k[i], x[i]);
                const int want = sortkernels_sort(t.data(), n, count);
                std::vector<u32> wk(total), wx(total);
                for (size_t i = 0; i < total; ++i) {
                    const size_t from = flags ? i / n * n + n - 1 - i % n : i;
                    wk[i] = keybits(t[from]);
                    wx[i] = t[from].idx;
                }

                area ak(k), ax(x), ok(total), ox(total);
                float *kout = md.keysout ? (md.inplace ? ak.keys() : ok.keys()) : nullptr;
                u32 *xout = md.idxout ? (md.inplace ? ax.data() : ox.data()) : nullptr;
                const int got = sortkernels_sort_arrays(ak.keys(), md.idx ? ax.data() : nullptr,
                                                        kout, xout, n, count, flags);
                const std::string at = std::string(md.name) + ", n " + std::to_string(n) +
                                       ", count " + std::to_string(count) +
                                       (flags ? ", ascending" : "");
                ASSERT_EQ(got, want) << at;
                // Refused: nothing written.  Done: each output the records'
                // keys or indices, everything else as it was.
                const bool done = want == 0;
                const bool kin = md.keysout && md.inplace && done;
                const bool xin = md.idxout && md.inplace && done;
                ASSERT_TRUE(holds(ak, kin ? wk : k, total)) << at << ": keys";
                ASSERT_TRUE(holds(ax, xin ? wx : x, total)) << at << ": idx";
                const bool kto = md.keysout && !md.inplace && done;
                const bool xto = md.idxout && !md.inplace && done;
                ASSERT_TRUE(holds(ok, kto ? wk : std::vector<u32>{}, kto ? total : 0))
                    << at << ": keys_out";
                ASSERT_TRUE(holds(ox, xto ? wx : std::vector<u32>{}, xto ? total : 0))
                    << at << ": idx_out";
            }
}

INSTANTIATE_TEST_SUITE_P(modes, arrays, testing::Range(0, int(sizeof modes / sizeof *modes)),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(modes[p.param].name);
                         });

// Arrays at every byte offset, each at its own, in and out of place, with
// and without given indices: the same words as aligned arrays receive.
TEST(arrays, any_alignment) {
    std::mt19937 gen(9);
    for (size_t n = 1; n <= SORTKERNELS_MAXN; ++n)
        for (const mode &md : {modes[0], modes[1], modes[2]})
            for (size_t off = 1; off < 8; ++off) {
                const size_t count = 19, total = n * count, bytes = total * sizeof(u32);
                const std::vector<u32> k = keybits(total, n, gen);
                std::vector<u32> x(total);
                for (u32 &w : x) w = static_cast<u32>(gen());
                area ak(k), ax(x), ok(total), ox(total);
                ASSERT_EQ(sortkernels_sort_arrays(ak.keys(), md.idx ? ax.data() : nullptr,
                                                  md.inplace ? ak.keys() : ok.keys(),
                                                  md.inplace ? ax.data() : ox.data(), n, count, 0),
                          0);

                // Keys, indices and outputs, each a few bytes past its own
                // 16-byte boundary: off, off + 1, ... modulo 8.
                const size_t stride = (bytes + 31) / 16 * 16;
                std::vector<unsigned char> buf(4 * stride + 16);
                unsigned char *base =
                    buf.data() + 16 - reinterpret_cast<std::uintptr_t>(buf.data()) % 16;
                unsigned char *at[4];
                for (size_t a = 0; a < 4; ++a) at[a] = base + a * stride + (off + a) % 8;
                if (bytes) std::memcpy(at[0], k.data(), bytes), std::memcpy(at[1], x.data(), bytes);
                float *keys = reinterpret_cast<float *>(at[0]);
                u32 *idx = reinterpret_cast<u32 *>(at[1]);
                unsigned char *kout = md.inplace ? at[0] : at[2],
                              *xout = md.inplace ? at[1] : at[3];
                ASSERT_EQ(sortkernels_sort_arrays(keys, md.idx ? idx : nullptr,
                                                  reinterpret_cast<float *>(kout),
                                                  reinterpret_cast<u32 *>(xout), n, count, 0),
                          0);
                std::vector<u32> gk(total), gx(total);
                std::memcpy(gk.data(), kout, bytes);
                std::memcpy(gx.data(), xout, bytes);
                const u32 *ek = md.inplace ? ak.data() : ok.data();
                const u32 *ex = md.inplace ? ax.data() : ox.data();
                EXPECT_TRUE(std::equal(gk.begin(), gk.end(), ek))
                    << md.name << ", n " << n << ", offset " << off << ": keys";
                EXPECT_TRUE(std::equal(gx.begin(), gx.end(), ex))
                    << md.name << ", n " << n << ", offset " << off << ": indices";
            }
}

// The refusals: one arena holds every array, so that any write shows.
// Offsets are in words from the arena's start; -1 is NULL.
struct refusal {
    const char *name;
    long keys, idx, keysout, idxout;
    size_t n, count;
    unsigned flags;
};

constexpr size_t len = 8 * 3;  // words of each array below: 3 tables of 8
const refusal refusals[] = {
    {"unknown_flag", 0, 100, 200, 300, 8, 3, 2u},
    {"unknown_high_flag", 0, 100, 200, 300, 8, 3, 0x80000000u},
    {"n_33", 0, 100, 200, 300, 33, 1, 0},
    {"n_33_count_0", 0, 100, 200, 300, 33, 0, 0},
    {"records_overflow_size_t", 0, 100, 200, 300, 8, SIZE_MAX / 8 / 8 + 1, 0},
    {"records_overflow_size_t_n_1", 0, 100, 200, 300, 1, SIZE_MAX / 8 + 1, 0},
    {"records_overflow_size_t_n_0", 0, 100, 200, 300, 0, SIZE_MAX / 8 + 1, 0},
    {"n_times_count_wraps", 0, 100, 200, 300, 8, SIZE_MAX / 8 + 2, 0},
    {"n_times_count_wraps_to_2", 0, 100, 200, 300, 3, SIZE_MAX / 3 + 1, 0},
    {"n_times_count_wraps_to_0_argsort", 0, -1, -1, 300, 32, SIZE_MAX / 16 + 1, 0},
    // The keys alone, in place, fit a size_t in bytes; their records do not.
    {"records_overflow_size_t_in_place", 0, -1, 0, -1, 8, SIZE_MAX / 8 / 8 + 1, 0},
    {"keys_null", -1, 100, 200, 300, 8, 3, 0},
    {"no_output", 0, 100, -1, -1, 8, 3, 0},
    {"keys_out_one_past_keys", 0, 100, 1, 300, 8, 3, 0},
    {"keys_out_ends_in_keys", 23, 100, 0, 300, 8, 3, 0},
    {"keys_out_is_idx", 0, 100, 100, 300, 8, 3, 0},
    {"keys_out_in_idx", 0, 100, 110, -1, 8, 3, 0},
    {"idx_out_is_keys", 0, 100, 200, 0, 8, 3, 0},
    {"idx_out_in_keys_argsort", 0, -1, -1, 5, 8, 3, 0},
    {"idx_out_one_before_idx", 0, 100, 200, 99, 8, 3, 0},
    {"outputs_same", 0, 100, 200, 200, 8, 3, 0},
    {"outputs_overlap_by_a_word", 0, 100, 200, 223, 8, 3, 0},
    {"outputs_inplace_crossed", 0, 100, 100, 0, 8, 3, 0},
};

class refuses : public testing::TestWithParam<int> {};

TEST_P(refuses, writing_nothing) {
    const refusal &r = refusals[GetParam()];
    std::vector<u32> arena(400);
    std::mt19937 gen(3);
    for (u32 &w : arena) w = static_cast<u32>(gen());
    const std::vector<u32> before = arena;
    auto at = [&](long off) { return off < 0 ? nullptr : arena.data() + off; };
    const int e = sortkernels_sort_arrays(reinterpret_cast<const float *>(at(r.keys)), at(r.idx),
                                          reinterpret_cast<float *>(at(r.keysout)), at(r.idxout),
                                          r.n, r.count, r.flags);
    EXPECT_EQ(e, SORTKERNELS_EINVAL);
    EXPECT_EQ(arena, before);
}

INSTANTIATE_TEST_SUITE_P(cases, refuses, testing::Range(0, int(sizeof refusals / sizeof *refusals)),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(refusals[p.param].name);
                         });

// Nothing to do needs no arrays.
TEST(arrays, nothing_to_do_takes_null) {
    EXPECT_EQ(sortkernels_sort_arrays(nullptr, nullptr, nullptr, nullptr, 0, 5, 0), 0);
    EXPECT_EQ(sortkernels_sort_arrays(nullptr, nullptr, nullptr, nullptr, 8, 0, 0), 0);
    EXPECT_EQ(
        sortkernels_sort_arrays(nullptr, nullptr, nullptr, nullptr, 8, 0, SORTKERNELS_ASCENDING),
        0);
}

TEST(arrays, adjacent_arrays_are_accepted) {
    // Outputs right after the inputs and each other, and in place beside an
    // output elsewhere: no byte shared, so each call sorts.
    std::vector<u32> arena(4 * len);
    for (size_t i = 0; i < len; ++i) {
        arena[i] = bits(static_cast<float>(i % 5));
        arena[len + i] = static_cast<u32>(i);
    }
    u32 *b = arena.data();
    EXPECT_EQ(sortkernels_sort_arrays(reinterpret_cast<const float *>(b), b + len,
                                      reinterpret_cast<float *>(b + 2 * len), b + 3 * len, 8, 3, 0),
              0);
    EXPECT_EQ(sortkernels_sort_arrays(reinterpret_cast<const float *>(b), b + len,
                                      reinterpret_cast<float *>(b), b + 2 * len, 8, 3, 0),
              0);
}

}  // namespace
