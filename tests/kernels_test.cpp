// The kernels against their exact expected outputs, every 0-1 input, the
// scalar model on random bit patterns, and guard pages around the table; the
// floating-point control state must come out of every checked call as it
// went in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fpcontrol.h"
#include "guard.h"
#include "keys.h"
#include "model.h"
#include "records.h"
#include "registry.h"
#include "sortkernels.h"

namespace {

#ifdef SORTKERNELS_LONG_TESTS
constexpr unsigned randomtables = 20000000;
#else
constexpr unsigned randomtables = 200000;
#endif

// Sorts t with the kernel; fails unless the floating-point control state
// (MXCSR on x86: rounding, exception masks, flush-to-zero,
// denormals-are-zero) comes out as it went in.
testing::AssertionResult sortkeepsfp(const kernelinfo &k, datarec *t) {
    const fpchange fp = fpchangeby([&] { k.single(t); });
    if (!fp.changed()) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << k.name << " changed the floating-point control state " << fp.text();
}

// Sorts a copy of in with the kernel and with the model; fails with all three
// tables printed unless they agree bit for bit.
void expectmodel(const kernelinfo &k, const datarec *in) {
    datarec got[12], want[12];
    std::memcpy(got, in, k.n * sizeof(datarec));
    std::memcpy(want, in, k.n * sizeof(datarec));
    ASSERT_TRUE(sortkeepsfp(k, got)) << "; input:\n" << show(in, k.n);
    model::sort(*k.net, want);
    ASSERT_TRUE(samebits(got, want, k.n)) << k.name << " input:\n"
                                          << show(in, k.n) << "expected:\n"
                                          << show(want, k.n) << "actual:\n"
                                          << show(got, k.n);
    ASSERT_TRUE(permutation(in, got, k.n)) << k.name << " input:\n" << show(in, k.n);
}

class kernel : public ::testing::TestWithParam<kernelinfo> {};

std::string kernelname(const ::testing::TestParamInfo<kernelinfo> &p) { return p.param.name; }

INSTANTIATE_TEST_SUITE_P(all, kernel, ::testing::ValuesIn(kernels), kernelname);

struct edgecase {
    const char *name;
    unsigned k;                      // index into kernels
    std::vector<std::uint32_t> in;   // key bits; record j gets index j
    std::vector<std::uint32_t> out;  // expected output indices
};

std::vector<std::uint32_t> keys(std::initializer_list<float> v) {
    std::vector<std::uint32_t> b;
    for (float f : v) b.push_back(bits(f));
    return b;
}

// "denormals by value": keys of distinct values, denormals of either sign
// among zeros and the smallest normals, so that one order alone is right; a
// kernel that compared with denormals as zero would tie them.
// clang-format off
const std::vector<edgecase> edgecases = {
    {"equal", 0, keys({5, 5, 5, 5}), {3, 1, 2, 0}},
    {"rising", 0, keys({1, 2, 3, 4}), {3, 2, 1, 0}},
    {"descending", 0, keys({4, 3, 2, 1}), {0, 1, 2, 3}},
    {"descending ties", 0, keys({4, 4, 2, 1}), {1, 0, 2, 3}},
    {"signed zeros", 0, {pzero, nzero, pzero, nzero}, {3, 1, 2, 0}},
    {"data2tbl", 0, keys({-6, 0, -1, 3}), {3, 1, 2, 0}},
    {"nan first", 0, {qnan, bits(2), bits(3), bits(4)}, {1, 3, 2, 0}},
    {"all nan", 0, {qnan, nsnan, snan, nqnan}, {3, 1, 2, 0}},
    {"denormal", 0, {pzero, denorm, pzero, nzero}, {1, 3, 2, 0}},
    {"denormals by value", 0, {0x80000001, pzero, 0x807fffff, denorm}, {3, 1, 0, 2}},

    {"equal", 1, keys({1, 1, 1, 1, 1, 1, 1, 1}), {2, 0, 6, 4, 3, 1, 7, 5}},
    {"rising", 1, keys({1, 2, 3, 4, 5, 6, 7, 8}), {7, 6, 5, 4, 3, 2, 1, 0}},
    {"descending", 1, keys({8, 7, 6, 5, 4, 3, 2, 1}), {0, 1, 2, 3, 4, 5, 6, 7}},
    {"descending ties kept", 1, keys({8, 8, 7, 6, 5, 4, 3, 2}), {0, 1, 2, 3, 4, 5, 6, 7}},
    {"descending ties moved", 1, keys({8, 7, 7, 6, 5, 4, 3, 2}), {0, 2, 1, 3, 4, 5, 6, 7}},
    {"signed zeros", 1, {pzero, nzero, pzero, nzero, pzero, nzero, pzero, nzero},
     {2, 0, 6, 4, 3, 1, 7, 5}},
    {"data3tbl", 1, keys({6, 3, 4, 4, 9, 1, 5, 2}), {4, 0, 6, 2, 3, 1, 7, 5}},
    {"data4tbl", 1, keys({-6, 3, -1, 9, 4, 1, -11, 0}), {3, 4, 1, 5, 7, 2, 0, 6}},
    {"all nan", 1, {qnan, nqnan, snan, nsnan, nsnan, snan, nqnan, qnan}, {6, 4, 2, 0, 7, 5, 3, 1}},
    {"nan last", 1, {bits(8), bits(7), bits(6), bits(5), bits(4), bits(3), bits(2), qnan},
     {0, 1, 2, 5, 7, 3, 4, 6}},
    {"denormals by value", 1,
     {0x007fffff, bits(-1), 0x80000001, bits(1), pzero, 0x00800000, 0x807fffff, denorm},
     {3, 5, 0, 7, 4, 2, 6, 1}},

    {"equal", 2, keys({3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}), {1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11}},
    {"rising", 2, keys({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
     {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
    {"descending", 2, keys({12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}),
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"descending ties kept", 2, keys({12, 11, 10, 10, 9, 8, 7, 6, 5, 4, 3, 2}),
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"descending ties moved", 2, keys({12, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}),
     {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"signed zeros", 2,
     {pzero, nzero, pzero, nzero, pzero, nzero, pzero, nzero, pzero, nzero, pzero, nzero},
     {1, 4, 3, 6, 2, 8, 0, 10, 5, 9, 7, 11}},
    {"all nan", 2, {qnan, nqnan, snan, nsnan, qnan, nqnan, snan, nsnan, qnan, nqnan, snan, nsnan},
     {1, 4, 3, 6, 2, 10, 0, 8, 7, 9, 5, 11}},
    {"nan last", 2, {bits(12), bits(11), bits(10), bits(9), bits(8), bits(7), bits(6), bits(5),
                     bits(4), bits(3), bits(2), qnan},
     {0, 1, 2, 3, 4, 8, 9, 10, 5, 6, 7, 11}},
    {"denormals by value", 2,
     {0x80000002, bits(2), denorm, nzero, 0x00400000, 0x80800000, 0x007fffff, bits(-2),
      0x80000001, 0x00000002, 0x807fffff, 0x00800000},
     {1, 11, 6, 4, 9, 2, 3, 8, 0, 10, 5, 7}},
};
// clang-format on

// Each case exactly: the expected index at every position, and with it the
// key bits of that input record.  The model must give the same.
TEST(kernels, edgecases) {
    for (const edgecase &c : edgecases) {
        const kernelinfo &k = kernels[c.k];
        ASSERT_EQ(c.in.size(), k.n) << c.name;
        ASSERT_EQ(c.out.size(), k.n) << c.name;
        datarec in[12] = {}, want[12] = {}, got[12] = {};
        for (unsigned j = 0; j < k.n; ++j) {
            in[j] = rec(c.in[j], j);
            want[j] = rec(c.in[c.out[j]], c.out[j]);
        }
        std::memcpy(got, in, sizeof in);
        EXPECT_TRUE(sortkeepsfp(k, got)) << " on " << c.name;
        EXPECT_TRUE(samebits(got, want, k.n)) << k.name << " " << c.name << " input:\n"
                                              << show(in, k.n) << "expected:\n"
                                              << show(want, k.n) << "actual:\n"
                                              << show(got, k.n);
        std::memcpy(got, in, sizeof in);
        model::sort(*k.net, got);
        EXPECT_TRUE(samebits(got, want, k.n)) << "model " << k.name << " " << c.name;
    }
}

// By the 0-1 principle, sorting every 0-1 input proves the network sorts
// every input of ordered keys.
TEST_P(kernel, zeroone) {
    const kernelinfo &k = GetParam();
    for (unsigned m = 0; m < 1u << k.n; ++m) {
        datarec in[12] = {}, got[12] = {};
        unsigned ones = 0;
        for (unsigned j = 0; j < k.n; ++j) {
            const bool one = m >> j & 1;
            ones += one;
            in[j] = {one ? 1.0f : 0.0f, j};
        }
        std::memcpy(got, in, sizeof in);
        k.single(got);
        for (unsigned j = 0; j < k.n; ++j)
            ASSERT_EQ(got[j].v, j < ones ? 1.0f : 0.0f)
                << k.name << " position " << j << ", input:\n"
                << show(in, k.n) << "actual:\n"
                << show(got, k.n);
        ASSERT_TRUE(permutation(in, got, k.n)) << k.name << " input:\n" << show(in, k.n);
        expectmodel(k, in);
    }
}

// Byte for byte against the model on tables of arbitrary key and index bits.
TEST_P(kernel, matchesmodel) {
    const kernelinfo &k = GetParam();
    keysource src(20261222u + k.n);
    for (unsigned t = 0; t < randomtables; ++t) {
        datarec in[12] = {};
        src.newtable();
        for (unsigned j = 0; j < k.n; ++j) in[j] = rec(src.key(), src.any());
        expectmodel(k, in);
        if (HasFatalFailure()) return;
    }
}

// The table placed against an inaccessible page, at either end and at every
// byte offset; the bytes between table and page must stay untouched.
TEST_P(kernel, staysinside) {
    const kernelinfo &k = GetParam();
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr);
    const std::size_t size = k.n * sizeof(datarec);
    constexpr unsigned char fill = 0xA5;
    keysource src(7u);
    for (unsigned atend = 0; atend < 2; ++atend)
        for (std::size_t off = 0; off < 16; ++off) {
            std::memset(g.begin(), fill, g.page);
            unsigned char *at = atend ? g.end() - size - off : g.begin() + off;
            datarec in[12] = {};
            src.newtable();
            for (unsigned j = 0; j < k.n; ++j) in[j] = rec(src.key(), src.any());
            std::memcpy(at, in, size);
            datarec *t = reinterpret_cast<datarec *>(at);  // a fresh table's storage
            k.single(t);
            datarec got[12], want[12];
            std::memcpy(got, at, size);
            std::memcpy(want, in, size);
            model::sort(*k.net, want);
            EXPECT_TRUE(samebits(got, want, k.n)) << k.name << " offset " << off;
            std::memset(at, fill, size);
            EXPECT_EQ(std::count(g.begin(), g.end(), fill), static_cast<std::ptrdiff_t>(g.page))
                << k.name << (atend ? " at end" : " at start") << ", offset " << off
                << ": bytes outside the table changed";
        }
    guardfree(g);
}

}  // namespace
