// The same input gives the same output bytes on every CPU and build.  Many
// tables of adversarial key bits for each length 2 .. 32, the same on every
// platform (mt19937 is defined to the bit), are sorted by sortkernels_sort,
// by the scalar model and, for 4, 8 and 12, by the single kernels and their
// batch entry points; a hash of the outputs must equal the digest recorded
// from the model on x86-64.  CI runs it on x86 (SSE2, AVX2), arm64
// (NEON) and the portable build on x86-64 and big-endian s390x, so every
// backend is held to one set of bytes, not only to a model built alongside
// it with the same compiler and floating-point settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "records.h"
#include "registry.h"

namespace {

// The digest of the outputs for tables of n records.
struct length {
    unsigned n;
    std::uint64_t want;
};

const length all[] = {
    {2, 0xaafb4893d37ea575ull},  {3, 0x283938362846592full},  {4, 0xda3a7c3f637d6f65ull},
    {5, 0x5be4a0d2bfacde08ull},  {6, 0xa514c0f6b89b0608ull},  {7, 0xd12b33075f9ab6adull},
    {8, 0x97b7e57052c06981ull},  {9, 0x355fec45b472c206ull},  {10, 0x4bfdc40e250151bbull},
    {11, 0x5ab9017576f1117cull}, {12, 0x04ed3ea63789562bull}, {13, 0xaea918282bca3089ull},
    {14, 0xc8afa08e6e099431ull}, {15, 0xe9a62da4b2658e51ull}, {16, 0x4c7aced5ac98057aull},
    {17, 0x4f337cca41ba7431ull}, {18, 0x20a523172d00955dull}, {19, 0xdb6a849196fdf115ull},
    {20, 0xa39d1e46c230983aull}, {21, 0x40b52c3b8d0506b1ull}, {22, 0xb80e706510762246ull},
    {23, 0xc0df1c215a870a96ull}, {24, 0x8157b94b31b73d0dull}, {25, 0xf37b673359ea911aull},
    {26, 0x9ebf92cd9c6e9ccbull}, {27, 0x03bc8b783b08506bull}, {28, 0x97fe1f33eb6ae5c7ull},
    {29, 0x444b9b4ca43a2998ull}, {30, 0x75a49dc5f5bc21b4ull}, {31, 0x11f80bfd88c4e108ull},
    {32, 0x9df9f42eee39071bull},
};

constexpr std::size_t count = 4096;  // tables of each size

// Keys: NaNs of both signs and several payloads, signed zeros, denormals,
// infinities, the extremes of each binade, and ties from a few values.
std::vector<datarec> tables(unsigned n) {
    static const std::uint32_t special[] = {
        0x00000000, 0x80000000, 0x7fc00000, 0xffc00000, 0x7fa00000, 0xff800001,
        0x7f800000, 0xff800000, 0x00000001, 0x80000001, 0x007fffff, 0x807fffff,
        0x00800000, 0x80800000, 0x7f7fffff, 0xff7fffff, 0x3f800000, 0xbf800000};
    constexpr std::uint32_t nspecial = sizeof special / sizeof special[0];
    std::mt19937 g(n);
    std::vector<datarec> t(count * n);
    for (datarec &r : t) {
        const std::uint32_t pick = static_cast<std::uint32_t>(g());
        std::uint32_t key = static_cast<std::uint32_t>(g());
        if (pick % 4 == 0) key = special[key % nspecial];
        if (pick % 4 == 1) key = 0x41000000u + key % 4;  // ties among four values
        r = rec(key, static_cast<std::uint32_t>(g()));
    }
    return t;
}

// FNV-1a over each record's key bits and index, least significant byte
// first, so that the byte order of the CPU does not enter.
std::uint64_t digest(const std::vector<datarec> &t) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const datarec &r : t)
        for (const std::uint32_t w : {keybits(r), r.idx})
            for (int b = 0; b < 32; b += 8) h = (h ^ ((w >> b) & 0xff)) * 0x100000001b3ull;
    return h;
}

void PrintTo(const length &l, std::ostream *os) { *os << "n" << l.n; }

std::string hex(std::uint64_t h) {
    char buf[24];
    (void)std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

class digests : public testing::TestWithParam<length> {};

// The model, sortkernels_sort and, for 4, 8 and 12, the single kernel and
// its batch entry point.
TEST_P(digests, same_bytes_as_x86_64) {
    const unsigned n = GetParam().n;
    const lengthinfo &l = lengths[n];
    const std::vector<datarec> in = tables(n);
    std::vector<datarec> mod = in, entry = in;
    for (std::size_t k = 0; k < count; ++k) model::sort(*l.net, &mod[k * n]);
    ASSERT_EQ(sortkernels_sort(entry.data(), n, count), 0);
    const std::string want = hex(GetParam().want);
    EXPECT_EQ(hex(digest(mod)), want) << "the model, n " << n;
    EXPECT_EQ(hex(digest(entry)), want)
        << "sortkernels_sort, n " << n << ", path " << sortkernels_target();
    if (const kernelinfo *k = l.kernel) {
        std::vector<datarec> one = in, many = in;
        for (std::size_t j = 0; j < count; ++j) k->single(&one[j * n]);
        k->batch(many.data(), count);
        EXPECT_EQ(hex(digest(one)), want) << k->name;
        EXPECT_EQ(hex(digest(many)), want) << k->name << "n, path " << sortkernels_target();
    }
}

INSTANTIATE_TEST_SUITE_P(lengths, digests, testing::ValuesIn(all),
                         [](const testing::TestParamInfo<length> &p) {
                             return "n" + std::to_string(p.param.n);
                         });

}  // namespace
