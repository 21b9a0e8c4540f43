// sortkernels_sort, and every path's function behind it (those this CPU
// cannot run are skipped), for every length 0 .. 32 against the model, bit
// for bit: every count that leaves each possible tail after the blocks of a
// path, starts at any byte offset, sentinels around the batch, batches against
// guard pages; for 4, 8 and 12 exactly as sort4n, sort8n and sort12n.  Then
// the input it refuses, touching nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "guard.h"
#include "keys.h"
#include "paths.h"
#include "records.h"
#include "registry.h"

namespace {

// Tables side by side in the widest path's vectors.
constexpr std::size_t widest = 16;

// A way to sort a batch of tables of one length: a path's function or the
// entry point.
struct way {
    std::string name;
    const lengthinfo *l;
    sk::batch fn;    // null: sortkernels_sort
    unsigned needs;  // CPU features, for a path
};

std::vector<way> ways() {
    std::vector<way> w;
    for (const lengthinfo &l : lengths) {
        const std::string n = std::to_string(l.n);
        for (std::size_t p = 0; p < sk::npaths; ++p)
            if (l.n >= 2)
                w.push_back({sk::paths[p].name + std::string("_") + n, &l, sk::paths[p].sort(l.n),
                             sk::paths[p].needs});
        w.push_back({"entry_" + n, &l, nullptr, 0});
    }
    return w;
}

void PrintTo(const way &w, std::ostream *os) { *os << w.name; }

// Runs the way on count tables at t; the entry point must return 0.
void sortby(const way &w, datarec *t, std::size_t count) {
    if (w.fn) {
        w.fn(t, count);
    } else {
        ASSERT_EQ(sortkernels_sort(t, w.l->n, count), 0) << "n " << w.l->n << " count " << count;
    }
}

// Each table of in as the model leaves it, and for 4, 8, 12 as the batch
// entry point of the single kernel does.
std::vector<datarec> expected(const lengthinfo &l, const std::vector<datarec> &in) {
    std::vector<datarec> want = in;
    const std::size_t count = l.n ? in.size() / l.n : 0;
    for (std::size_t k = 0; k < count; ++k) model::sort(*l.net, &want[k * l.n]);
    if (l.kernel && count) {
        std::vector<datarec> kernel = in;
        l.kernel->batch(kernel.data(), count);
        EXPECT_TRUE(samebits(kernel.data(), want.data(), want.size()))
            << l.kernel->name << "n and the model differ";
    }
    return want;
}

// The first table of count that got differs from want in, as a message.
std::string firstdiff(const way &w, const datarec *in, const datarec *want, const datarec *got,
                      std::size_t count) {
    const unsigned n = w.l->n;
    for (std::size_t k = 0; k < count; ++k)
        if (!samebits(&got[k * n], &want[k * n], n))
            return w.name + ": table " + std::to_string(k) + " of " + std::to_string(count) +
                   "\ninput:\n" + show(&in[k * n], n) + "model:\n" + show(&want[k * n], n) +
                   "got:\n" + show(&got[k * n], n);
    return "";
}

class sort : public testing::TestWithParam<way> {};

// Every table as the model leaves it, at starts of every byte offset within
// 8 bytes and many within 32; the sentinels, each of its own bits, unchanged.
TEST_P(sort, every_count_matches_model) {
    const way &w = GetParam();
    if (w.needs & ~sk::features()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.l->n;
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 2 * widest + 1; ++c) counts.push_back(c);
    counts.push_back(1001);
    for (const std::size_t count : counts)
        for (std::size_t shift = 0; shift < 32; shift += 3) {
            const std::uint32_t seed = static_cast<std::uint32_t>(n * 100003 + count * 131 + shift);
            const std::vector<datarec> in = randomtables(n, count, seed);
            const std::vector<datarec> want = expected(*w.l, in);

            const framed f(in, shift);
            sortby(w, f.at(), count);
            ASSERT_EQ(f.changed(), "") << w.name << " count " << count << " shift " << shift;
            const std::vector<datarec> got = f.records();
            ASSERT_EQ(firstdiff(w, in.data(), want.data(), got.data(), count), "")
                << "shift " << shift;
        }
}

// Batches that end at a guard page and batches that start at one, at
// several distances from it, touch nothing beyond their records (a fault
// ends the test) and leave each table as the model does.
TEST_P(sort, staysinside_guard_pages) {
    const way &w = GetParam();
    if (w.needs & ~sk::features()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.l->n;
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, widest + 1, 2 * widest + 1})
        for (const std::size_t gap : {0, 4, 8, 12, 28}) {
            const std::size_t bytes = count * n * sizeof(datarec);
            if (bytes + gap > g.page) continue;
            const std::vector<datarec> in =
                randomtables(n, count, static_cast<std::uint32_t>(gap + n));
            const std::vector<datarec> want = expected(*w.l, in);
            for (unsigned char *at : {g.end() - bytes - gap, g.begin() + gap}) {
                if (bytes) std::memcpy(at, in.data(), bytes);
                sortby(w, reinterpret_cast<datarec *>(at), count);
                std::vector<datarec> got(count * n);
                if (bytes) std::memcpy(got.data(), at, bytes);
                ASSERT_EQ(firstdiff(w, in.data(), want.data(), got.data(), count), "")
                    << (at == g.begin() + gap ? "after" : "before") << " a guard page, gap " << gap;
            }
        }
    guardfree(g);
}

INSTANTIATE_TEST_SUITE_P(all, sort, testing::ValuesIn(ways()),
                         [](const testing::TestParamInfo<way> &p) { return p.param.name; });

// What sortkernels_sort refuses it reads and writes nothing of: lengths
// above 32 and batches of more bytes than a size_t counts, with t at an
// inaccessible page (a fault ends the test) and at sentinel records.  Its
// empty batches return 0, with t null too.
TEST(refuse, too_long_or_too_many) {
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    std::vector<std::pair<std::size_t, std::size_t>> refused;  // n, count
    for (const std::size_t n : {std::size_t{33}, std::size_t{64}, SIZE_MAX / 8, SIZE_MAX})
        for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}})
            refused.push_back({n, count});
    // Every length, n = 0 counted as 1: just over the records a size_t counts
    // in bytes, a count that wraps n * count (from n = 2), and beyond.
    for (std::size_t n = 0; n <= SORTKERNELS_MAXN; ++n) {
        const std::size_t m = n ? n : 1;
        for (const std::size_t count : {SIZE_MAX / sizeof(datarec) / m + 1, SIZE_MAX / 2, SIZE_MAX})
            refused.push_back({n, count});
        if (n >= 2) refused.push_back({n, SIZE_MAX / n + 1});
    }
    std::vector<datarec> sentinels(64);
    for (std::size_t j = 0; j < sentinels.size(); ++j)
        sentinels[j] = rec(qnan + static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(j));
    const std::vector<datarec> before = sentinels;
    for (const auto &[n, count] : refused) {
        EXPECT_EQ(sortkernels_sort(reinterpret_cast<datarec *>(g.base), n, count),
                  SORTKERNELS_EINVAL)
            << "n " << n << " count " << count;
        EXPECT_EQ(sortkernels_sort(sentinels.data(), n, count), SORTKERNELS_EINVAL)
            << "n " << n << " count " << count;
        ASSERT_TRUE(samebits(sentinels.data(), before.data(), sentinels.size()))
            << "refused n " << n << " count " << count << " wrote records";
    }
    // Nothing to do: the records are not touched, t may be null or point at
    // an inaccessible page.
    datarec *const none = reinterpret_cast<datarec *>(g.base);
    for (std::size_t n = 0; n <= SORTKERNELS_MAXN; ++n) {
        EXPECT_EQ(sortkernels_sort(nullptr, n, 0), 0) << "n " << n;
        EXPECT_EQ(sortkernels_sort(none, n, 0), 0) << "n " << n;
    }
    for (const std::size_t n : {0, 1}) {
        for (const std::size_t count : {std::size_t{1}, sentinels.size()})
            EXPECT_EQ(sortkernels_sort(sentinels.data(), n, count), 0) << "n " << n;
        EXPECT_EQ(sortkernels_sort(none, n, 1000), 0) << "n " << n;
        EXPECT_EQ(sortkernels_sort(nullptr, n, SIZE_MAX / sizeof(datarec)), 0) << "n " << n;
    }
    EXPECT_EQ(sortkernels_sort(nullptr, 0, SIZE_MAX / sizeof(datarec) + 1), SORTKERNELS_EINVAL);
    EXPECT_TRUE(samebits(sentinels.data(), before.data(), sentinels.size()));
    guardfree(g);
}

}  // namespace
