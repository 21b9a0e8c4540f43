// Every path of the batch entry points (those this CPU cannot run are
// skipped), and the entry points themselves, against the single kernels and the scalar model: any
// count, a start at any byte offset, nothing outside the tables touched.  Then
// the choice of path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "batch/columns.h"
#include "fpcontrol.h"
#include "keys.h"
#include "paths.h"
#include "records.h"
#include "registry.h"
#include "ways.h"

namespace {

class paths : public testing::TestWithParam<way> {};

// Each table as the single kernel and the model leave it; the sentinels,
// each of its own bits, unchanged.
TEST_P(paths, match_single_kernel_and_model) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.k->n;
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 2 * 16 + 3; ++c) counts.push_back(c);
    counts.push_back(1001);
    for (const std::size_t count : counts)
        for (std::size_t shift = 0; shift < 32; shift += 3) {
            const std::uint32_t seed = static_cast<std::uint32_t>(count * 131 + shift);
            const std::vector<datarec> in = randomtables(n, count, seed);
            std::vector<datarec> want = in;
            for (std::size_t k = 0; k < count; ++k) {
                w.k->single(&want[k * n]);
                datarec m[12];
                std::memcpy(m, &in[k * n], n * sizeof *m);
                model::sort(*w.k->net, m);
                ASSERT_EQ(std::memcmp(m, &want[k * n], n * sizeof *m), 0)
                    << "the single kernel and the model differ on\n"
                    << show(&in[k * n], n);
            }

            // Sentinels, the tables, sentinels, starting shift bytes past a
            // 32-byte boundary.
            const framed f(in, shift);
            const fpchange fp = fpchangeby([&] { w.fn(f.at(), count); });
            ASSERT_FALSE(fp.changed())
                << w.name << " changed the floating-point control state " << fp.text();

            ASSERT_EQ(f.changed(), "") << w.name << " count " << count << " shift " << shift;
            const std::vector<datarec> got = f.records();
            for (std::size_t k = 0; k < count; ++k) {
                ASSERT_EQ(std::memcmp(&got[k * n], &want[k * n], n * sizeof(datarec)), 0)
                    << w.name << ": table " << k << " of " << count << ", shift " << shift
                    << "\ninput:\n"
                    << show(&in[k * n], n) << "single kernel:\n"
                    << show(&want[k * n], n) << "this path:\n"
                    << show(&got[k * n], n);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(all, paths, testing::ValuesIn(ways()),
                         [](const testing::TestParamInfo<way> &p) { return p.param.name; });

// Batches that run twice past the distance the loops fetch ahead
// (columns.h), ending in each remainder modulo the widest block (sixteen
// tables), for every length on every path: every table, the last ones
// included, exactly as the single kernel or the model leaves it.
// The keys are mostly ties, each table drawn until sorting it once changes
// it and sorting it twice changes it again, so that a table sorted twice or
// left as it was shows; every index is unique in the batch, so that a
// table sorted in another's place shows too.
struct tied {
    std::vector<datarec> in, want;
};

const tied &tiedtables(unsigned n, std::size_t tail) {
    static std::map<std::pair<unsigned, std::size_t>, tied> made;
    tied &t = made[{n, tail}];
    if (!t.in.empty()) return t;
    static const std::uint32_t few[] = {bits(1), bits(-1), pzero,      nzero,
                                        qnan,    denorm,   0x7f800000, bits(0.5f)};
    std::mt19937 g(static_cast<std::uint32_t>(n * 8 + tail));
    // Twice the tables fetched ahead, two blocks of sixteen at the least,
    // and two more blocks.
    const std::size_t ahead =
        std::max<std::size_t>(col::aheadbytes / sizeof(datarec) / std::max(n, 1u), 32);
    const std::size_t count = 2 * ahead + 32 + tail;
    t.in.resize(count * n);
    t.want.resize(count * n);
    for (std::size_t j = 0; j < count; ++j) {
        datarec *r = &t.in[j * n], *once = &t.want[j * n], twice[SORTKERNELS_MAXN];
        do {
            const std::uint32_t a = few[g() % 8], b = few[g() % 8];
            for (unsigned i = 0; i < n; ++i)
                r[i] = rec(g() % 4 ? a : b, static_cast<std::uint32_t>(j * n + i));
            std::memcpy(once, r, n * sizeof *r);
            reference(n, once);
            std::memcpy(twice, once, n * sizeof *r);
            reference(n, twice);
        } while (samebits(once, r, n) || samebits(twice, once, n));
    }
    return t;
}

class tails : public testing::TestWithParam<way> {};

TEST_P(tails, many_tables_every_remainder) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.n;
    for (std::size_t tail = 0; tail < 16; ++tail) {
        const tied &t = tiedtables(n, tail);
        const std::size_t count = t.in.size() / n;
        std::vector<datarec> got = t.in;
        w.fn(got.data(), count);
        for (std::size_t k = 0; k < count; ++k)
            ASSERT_TRUE(samebits(&got[k * n], &t.want[k * n], n))
                << w.name << ": table " << k << " of " << count << "\ninput:\n"
                << show(&t.in[k * n], n) << "expected:\n"
                << show(&t.want[k * n], n) << "this way:\n"
                << show(&got[k * n], n);
    }
}

INSTANTIATE_TEST_SUITE_P(all, tails, testing::ValuesIn(everyway()),
                         [](const testing::TestParamInfo<way> &p) { return p.param.name; });

// The choice of path.  Every path is chosen when it is named and the CPU has
// what it needs; a cap never gives a path above it, nor one the CPU lacks.
TEST(choose, caps_and_features) {
    const sk::path &last = sk::paths[sk::npaths - 1];
    EXPECT_EQ(last.needs, 0u) << "the last path must run anywhere";
    for (std::size_t p = 0; p < sk::npaths; ++p) {
        const sk::path &named = sk::paths[p];
        EXPECT_EQ(&sk::choose(named.name, ~0u), &named) << named.name;
        EXPECT_EQ(sk::choose(named.name, 0).needs, 0u) << named.name << " on a CPU with nothing";
        for (std::size_t q = 0; q < p; ++q)
            EXPECT_NE(&sk::choose(named.name, ~0u), &sk::paths[q]) << named.name;
    }
    EXPECT_EQ(&sk::choose(nullptr, ~0u), &sk::paths[0]);
    EXPECT_EQ(&sk::choose(nullptr, 0), &last);
}

// A cap names a path exactly: a name in another case, with a character more
// or less, or empty names none and caps nothing.
TEST(choose, near_names_cap_nothing) {
    std::vector<std::string> near = {"", "bogus", "sse", "avx", "avx2avx2"};
    for (std::size_t p = 0; p < sk::npaths; ++p) {
        const std::string name = sk::paths[p].name;
        std::string upper = name, capital = name;
        for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        capital[0] = upper[0];
        near.insert(near.end(), {upper, capital, name + "x", name + "-", name + " ", " " + name,
                                 name.substr(0, name.size() - 1), name + name});
    }
    const sk::path &best = sk::choose(nullptr, sk::features());
    for (const std::string &cap : near) {
        EXPECT_EQ(&sk::choose(cap.c_str(), ~0u), &sk::paths[0]) << "'" << cap << "' names no path";
        EXPECT_EQ(&sk::choose(cap.c_str(), 0), &sk::paths[sk::npaths - 1]) << "'" << cap << "'";
        EXPECT_EQ(&sk::choose(cap.c_str(), sk::features()), &best) << "'" << cap << "'";
    }
}

#if SORTKERNELS_PORTABLE
TEST(choose, portable_names) {
    EXPECT_STREQ(sk::choose(nullptr, ~0u).name, "scalar");
    EXPECT_STREQ(sk::choose("sse2", ~0u).name, "scalar");
}
#elif defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
TEST(choose, x86_names) {
    EXPECT_STREQ(sk::choose(nullptr, sk::avx2).name, "avx2");
    EXPECT_STREQ(sk::choose(nullptr, 0).name, "sse2");
    EXPECT_STREQ(sk::choose("avx2", 0).name, "sse2") << "a cap above the CPU gives what it runs";
    EXPECT_STREQ(sk::choose("sse2", sk::avx2).name, "sse2");
}
#elif defined(__aarch64__) || defined(_M_ARM64)
TEST(choose, arm64_names) {
    EXPECT_STREQ(sk::choose(nullptr, ~0u).name, "neon");
    EXPECT_STREQ(sk::choose("avx2", ~0u).name, "neon") << "another CPU's path names none here";
}
#endif

// The path this process took, against what the test run says it must be
// (SORTKERNELS_EXPECT_TARGET, set by CI from outside the library), and the
// cap the run gave it.
TEST(choose, this_process) {
    const char *name = sortkernels_target();
    bool known = false;
    for (std::size_t p = 0; p < sk::npaths; ++p) known |= std::strcmp(name, sk::paths[p].name) == 0;
    EXPECT_TRUE(known) << name;
    EXPECT_EQ(sk::current().name, name);
    if (const char *want = std::getenv("SORTKERNELS_EXPECT_TARGET")) {
        EXPECT_STREQ(name, want);
    }
}

}  // namespace
