// The same input gives the same output bytes on every CPU and build.  Many
// tables of adversarial key bits, the same on every platform (mt19937 is
// defined to the bit), are sorted by the single kernels, by the batch entry
// point and by the scalar model; a hash of the outputs must equal the digest
// recorded from the x86-64 SSE2 build.  CI runs it on x86 (SSE2, AVX2), arm64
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

namespace {

struct size {
    unsigned n;
    void (*one)(datarec *);
    void (*many)(datarec *, size_t);
    const model::network *net;
    std::uint64_t want;  // the digest of the outputs
};

const size sizes[] = {
    {4, sort4, sort4n, &model::net4, 0xda3a7c3f637d6f65ull},
    {8, sort8, sort8n, &model::net8, 0x97b7e57052c06981ull},
    {12, sort12, sort12n, &model::net12, 0x04ed3ea63789562bull},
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

void PrintTo(const size &s, std::ostream *os) { *os << "sort" << s.n; }

std::string hex(std::uint64_t h) {
    char buf[24];
    (void)std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

class digests : public testing::TestWithParam<size> {};

TEST_P(digests, same_bytes_as_x86_64) {
    const size &s = GetParam();
    const std::vector<datarec> in = tables(s.n);
    std::vector<datarec> one = in, many = in, mod = in;
    for (std::size_t k = 0; k < count; ++k) {
        s.one(&one[k * s.n]);
        model::sort(*s.net, &mod[k * s.n]);
    }
    s.many(many.data(), count);
    const std::string want = hex(s.want);
    EXPECT_EQ(hex(digest(mod)), want) << "the model, sort" << s.n;
    EXPECT_EQ(hex(digest(one)), want) << "sort" << s.n;
    EXPECT_EQ(hex(digest(many)), want) << "sort" << s.n << "n, path " << sortkernels_target();
}

INSTANTIATE_TEST_SUITE_P(sizes, digests, testing::ValuesIn(sizes),
                         [](const testing::TestParamInfo<size> &p) {
                             return "sort" + std::to_string(p.param.n);
                         });

}  // namespace
