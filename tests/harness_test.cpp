// The self-test's pieces: generator, filling, checker and stages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "records.h"
#include "registry.h"

namespace {

TEST(rand15, firstvalues) {
    restart();
    const unsigned want[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (unsigned w : want) EXPECT_EQ(rand15(), w);
}

// Base 41, then keys (18467 - 41) * 0.0001 and so on, rounded to float.
TEST(fill, firstrandomtable) {
    restart();
    fillrandom(4);
    const std::uint32_t want[] = {0x3febda51, 0x3f2119ce, 0x4029566d, 0x3ff4d6a1};
    for (unsigned j = 0; j < 4; ++j) {
        EXPECT_EQ(bits(sorttbl[j].v), want[j]) << "position " << j;
        EXPECT_EQ(sorttbl[j].idx, j);
        EXPECT_EQ(std::memcmp(&sorttbl[j], &origtbl[j], sizeof(datarec)), 0);
    }
    EXPECT_EQ(rand15(), 15724u) << "a table of 4 takes 5 generator values";
}

TEST(fill, fixedtable) {
    restart();
    sorttbl[0].idx = 77;
    fillfixed(data4tbl, 8);
    const float want[] = {-6, 3, -1, 9, 4, 1, -11, 0};
    for (unsigned j = 0; j < 8; ++j) {
        EXPECT_EQ(sorttbl[j].v, want[j]);
        EXPECT_EQ(sorttbl[j].idx, j);
        EXPECT_EQ(std::memcmp(&sorttbl[j], &origtbl[j], sizeof(datarec)), 0);
    }
    EXPECT_EQ(rand15(), 41u) << "filling from a fixed table draws nothing";
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t maxidx = 0xFFFFFFFFu;

struct checkcase {
    const char *name;
    std::vector<float> orig;      // reference keys, index j at position j
    std::vector<datarec> sorted;  // what a kernel wrote
    int code;
};

const std::vector<float> k4 = {4, 3, 2, 1};

// clang-format off
const std::vector<checkcase> checkcases = {
    {"sorted", k4, {{4, 0}, {3, 1}, {2, 2}, {1, 3}}, errnone},
    {"order at 0, match at 3", k4, {{3, 1}, {4, 0}, {2, 2}, {1.5f, 3}}, errmatch},
    {"order at the last pair only", k4, {{4, 0}, {3, 1}, {1, 3}, {2, 2}}, errorder},
    {"order and range at one position", k4, {{3, 9}, {4, 0}, {2, 2}, {1, 3}}, errorder},
    {"range at 0, order at the last pair", k4, {{4, 7}, {3, 1}, {1, 3}, {2, 2}}, errorder},
    {"order at 0, range at 3", k4, {{3, 1}, {4, 0}, {2, 2}, {1, 99}}, errrange},
    {"index n is out of range", k4, {{4, 0}, {3, 1}, {2, 4}, {1, 3}}, errrange},
    {"index compared unsigned", k4, {{4, 0}, {3, 1}, {2, 2}, {1, maxidx}}, errrange},
    {"nan is no order fault", k4, {{nan, 1}, {4, 0}, {2, 2}, {1, 3}}, errmatch},
    {"nan after a key", k4, {{4, 0}, {nan, 1}, {2, 2}, {1, 3}}, errmatch},
    {"nan against a nan", {4, nan, 2, 1}, {{4, 0}, {nan, 1}, {2, 2}, {1, 3}}, errmatch},
    {"nan out of range", k4, {{4, 0}, {3, 1}, {nan, maxidx}, {1, 3}}, errrange},
    {"+0 back as -0", {1, 0.0f, -1, -2}, {{1, 0}, {-0.0f, 1}, {-1, 2}, {-2, 3}}, errnone},
    {"record written twice", k4, {{4, 0}, {4, 0}, {2, 2}, {1, 3}}, errdup},
    {"dup under a match fault", k4, {{4, 0}, {4, 0}, {2, 2}, {1.5f, 3}}, errmatch},
    {"index n - 1 of 8 in range", {8, 7, 6, 5, 4, 3, 2, 1},
     {{8, 0}, {7, 1}, {6, 2}, {5, 3}, {4, 4}, {3, 5}, {2, 6}, {1, 7}}, errnone},
    {"index n of 8 out of range", {8, 7, 6, 5, 4, 3, 2, 1},
     {{8, 0}, {7, 1}, {6, 2}, {5, 3}, {4, 4}, {3, 5}, {2, 6}, {1, 8}}, errrange},
};
// clang-format on

TEST(checksort, cases) {
    for (const checkcase &c : checkcases) {
        const unsigned n = static_cast<unsigned>(c.orig.size());
        ASSERT_EQ(c.sorted.size(), n) << c.name;
        for (unsigned j = 0; j < n; ++j) {
            origtbl[j] = {c.orig[j], j};
            sorttbl[j] = c.sorted[j];
        }
        EXPECT_EQ(checksort(n), c.code) << c.name;
    }
}

struct fixedcase {
    const char *name;
    kernel k;
    const datarec *tbl;
    std::vector<datarec> want;
};

// The fixed tables sorted by the real kernels pass, silently.
TEST(stages, fixedtablespass) {
    // clang-format off
    const fixedcase cases[] = {
        {"data2tbl", sort4, data2tbl, {{3, 3}, {0, 1}, {-1, 2}, {-6, 0}}},
        {"data3tbl", sort8, data3tbl,
         {{9, 4}, {6, 0}, {5, 6}, {4, 2}, {4, 3}, {3, 1}, {2, 7}, {1, 5}}},
        {"data4tbl", sort8, data4tbl,
         {{9, 3}, {4, 4}, {3, 1}, {1, 5}, {0, 7}, {-1, 2}, {-6, 0}, {-11, 6}}},
    };
    // clang-format on
    for (const fixedcase &c : cases) {
        restart();
        const unsigned n = static_cast<unsigned>(c.want.size());
        testing::internal::CaptureStdout();
        fixedstage(c.k, c.tbl, n, c.name);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(failures(), 0u) << c.name;
        for (unsigned j = 0; j < n; ++j) {
            EXPECT_EQ(sorttbl[j].v, c.want[j].v) << c.name << " position " << j;
            EXPECT_EQ(sorttbl[j].idx, c.want[j].idx) << c.name << " position " << j;
        }
    }
}

// A stage draws 1 + n values per table, and the real kernels pass them all.
TEST(stages, randomstages) {
    for (const kernelinfo &k : kernels) {
        restart();
        for (unsigned i = 0; i < iterations * (1 + k.n); ++i) rand15();
        const std::uint32_t after = genstate();
        restart();
        testing::internal::CaptureStdout();
        randstage(k.single, k.n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.name;
        EXPECT_EQ(failures(), 0u) << k.name;
        EXPECT_EQ(genstate(), after) << k.name;
    }
}

// 64-bit FNV-1a over the key bits of every table a stage hands its kernel,
// low byte first; the kernel then sorts the table.
std::uint64_t keyhash;

template <unsigned n>
void hashthensort(datarec *t) {
    for (unsigned j = 0; j < n; ++j)
        for (unsigned b = 0; b < 32; b += 8) {
            keyhash ^= keybits(t[j]) >> b & 0xffu;
            keyhash *= 0x100000001b3u;
        }
    kernelof(n).single(t);
}

// Every key of the three random stages, as the run draws them from its start
// (the fixed stages between them draw nothing).  The hashes come from a model
// of the generator and key arithmetic written apart from the harness,
// tools/keyhash.py.
TEST(stages, randomkeys) {
    const struct {
        kernel k;
        unsigned n;
        std::uint64_t want;
    } stages[] = {
        {hashthensort<4>, 4, 0x98f4821eab86be71u},
        {hashthensort<8>, 8, 0xedd76d9ecb2f2af4u},
        {hashthensort<12>, 12, 0xa1021312de2937dau},
    };
    restart();
    for (const auto &s : stages) {
        keyhash = 0xcbf29ce484222325u;
        testing::internal::CaptureStdout();
        randstage(s.k, s.n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "n = " << s.n;
        EXPECT_EQ(keyhash, s.want) << "the keys of the random stage of n = " << s.n << " changed";
    }
    EXPECT_EQ(failures(), 0u);
}

void leave(datarec *) {}

// A kernel that leaves its table alone: the report, exactly, and one count.
TEST(stages, failurereport) {
    restart();
    testing::internal::CaptureStdout();
    fixedstage(leave, data2tbl, 4, "data2tbl");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nOriginal data2tbl:\n"
              "v=-6.00 , idx=0\n"
              "v=0.00  , idx=1\n"
              "v=-1.00 , idx=2\n"
              "v=3.00  , idx=3\n"
              "Sorted (err=order):\n"
              "v=-6.00 , idx=0\n"
              "v=0.00  , idx=1\n"
              "v=-1.00 , idx=2\n"
              "v=3.00  , idx=3\n");
    EXPECT_EQ(failures(), 1u);
}

}  // namespace
