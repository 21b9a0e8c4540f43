// sortkernels_sort_arrays, and each path's columns on split arrays, against
// sortkernels_sort on records built from the same arrays, bit for bit, in
// every mode and for every length, with counts that cross the blocks of
// tables they sort at a time; no word beside an output may change, nor an
// input that is not also an output.
// The refusals, each with every byte of memory left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "paths.h"
#include "records.h"
#include "sortkernels.h"
#include "splitcase.h"

namespace {

using namespace splitcase;

// Counts for tables of n: none, a few, and around one, two and four blocks
// of the 512 records the function sorts at a time through records.
std::vector<size_t> countsfor(size_t n) {
    const size_t b = n ? 512 / n : 1;
    return {0, 1, 3, b - 1, b, b + 1, 2 * b + 3, 4 * b + 1};
}

class arrays : public testing::TestWithParam<int> {};

// The entry point, and alone the records' way that takes the tables the
// columns leave (many blocks of it here), n = 0 aside.
TEST_P(arrays, match_sortkernels_sort) {
    const mode md = modes[GetParam()];
    std::mt19937 gen(7);
    for (size_t n = 0; n <= SORTKERNELS_MAXN; ++n)
        for (size_t count : countsfor(n))
            for (unsigned flags : {0u, SORTKERNELS_ASCENDING}) {
                const tables c = make(md, n, count, flags, gen);
                const std::string at = std::string(md.name) + ", n " + std::to_string(n) +
                                       ", count " + std::to_string(count) +
                                       (flags ? ", ascending" : "");
                arena a(md, c);
                ASSERT_EQ(
                    sortkernels_sort_arrays(a.keys(), a.idx(md), a.kout, a.xout, n, count, flags),
                    c.want)
                    << at;
                // Refused: nothing written.  Done: each output the records'
                // keys or indices, everything else as it was.
                ASSERT_TRUE(a.sorted(md, c, c.want == 0 ? n * count : 0)) << at;
                if (n == 0) continue;
                arena r(md, c);
                ASSERT_EQ(sk::byrecords(r.keys(), r.idx(md), r.kout, r.xout, n, count, flags != 0),
                          0)
                    << at << ", by records";
                ASSERT_TRUE(r.sorted(md, c, n * count)) << at << ", by records";
            }
}

// Each path's own columns on split arrays, where this CPU runs it.
TEST_P(arrays, every_path_in_columns) {
    const mode md = modes[GetParam()];
    std::mt19937 gen(11);
    for (std::size_t p = 0; p < sk::npaths; ++p) {
        const sk::path &path = sk::paths[p];
        if ((path.needs & ~sk::features()) != 0)
            std::printf("this CPU cannot run %s\n", path.name);
        else
            ASSERT_TRUE(incolumns(path.name, *path.split, md, gen));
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
