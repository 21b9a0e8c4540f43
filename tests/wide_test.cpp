// The columns of sixteen tables (kernels/batch/wide.h) on the plain C++
// vocabulary of tests/support/lanes16.h, on any CPU: for every length, every
// count from 0 to three blocks and a few more (every tail of 0 .. 15 tables
// after whole blocks), each table exactly as the model or the single kernel
// leaves it and as sortkernels_sort leaves it, with the sentinels around the
// batch unchanged; batches that end at a guard page or start at one touch
// nothing beyond their records; split arrays in those columns.  The avx512
// path itself, the same code on the intrinsics, runs in the path tests where
// the CPU has AVX-512.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "batch/split.h"
#include "guard.h"
#include "keys.h"
#include "lanes16.h"
#include "records.h"
#include "splitcase.h"
#include "ways.h"

namespace {

const sk::sorts portable = sk::every<col::sixteen<lanes16>>();
// Split arrays in those columns at the lengths that take each of their lane
// moves: two wires a group (2, 3), four (5, 8), a last group that reads a
// word again (3, 5).  The rest of their logic, the same at every length,
// runs on every path; all 31 lengths on plain arrays would take GCC two
// minutes.
using splitlengths = std::integer_sequence<int, 2, 3, 5, 8>;
template <int... n>
constexpr sk::splits somesplits(std::integer_sequence<int, n...>) {
    sk::splits s{};
    ((s.sort[n] = &col::splitblock<col::splitquads<lanes16>, n>::run), ...);
    return s;
}
template <int... n>
std::vector<std::size_t> listed(std::integer_sequence<int, n...>) {
    return {n...};
}
const sk::splits portablesplit = somesplits(splitlengths());

class wide : public testing::TestWithParam<unsigned> {};

// The first table of got that differs from want, with its input, or "".
std::string firstdiff(unsigned n, const std::vector<datarec> &in, const std::vector<datarec> &want,
                      const datarec *got, const char *what) {
    for (std::size_t k = 0; k * n < in.size(); ++k)
        if (!samebits(got + k * n, &want[k * n], n))
            return std::string(what) + ": table " + std::to_string(k) + " of " +
                   std::to_string(in.size() / n) + "\ninput:\n" + show(&in[k * n], n) +
                   "expected:\n" + show(&want[k * n], n) + "sixteen lanes:\n" +
                   show(got + k * n, n);
    return "";
}

std::vector<datarec> expected(unsigned n, const std::vector<datarec> &in) {
    std::vector<datarec> want = in;
    for (std::size_t k = 0; k * n < want.size(); ++k) reference(n, &want[k * n]);
    return want;
}

TEST_P(wide, every_tail_matches_model_and_sort) {
    const unsigned n = GetParam();
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 3 * 16; ++c) counts.push_back(c);
    counts.insert(counts.end(), {63, 64, 65, 200, 1001});
    for (const std::size_t count : counts)
        for (const std::size_t shift : {0, 4, 12}) {
            const std::vector<datarec> in =
                randomtables(n, count, static_cast<std::uint32_t>(count * 37 + shift + n));
            const std::vector<datarec> want = expected(n, in);
            std::vector<datarec> sorted = in;
            ASSERT_EQ(sortkernels_sort(sorted.data(), n, count), 0);
            ASSERT_EQ(firstdiff(n, in, want, sorted.data(), "sortkernels_sort"), "");

            const framed f(in, shift);
            portable.sort[n](f.at(), count);
            ASSERT_EQ(f.changed(), "") << "n " << n << " count " << count << " shift " << shift;
            ASSERT_EQ(firstdiff(n, in, want, f.records().data(), "sixteen lanes"), "")
                << "n " << n << " count " << count << " shift " << shift;
        }
}

// Blocks of sixteen tables may take the lean keys, min and max, where they
// are the mask's bit for bit: not where a table holds +0 and -0.  So every
// way of the length, and the sixteen lanes, on tables with every key
// pattern but -0 (made +0), whose blocks take the lean keys, and on tables
// of distinct keys but one, whose +0 and -0 meet in a comparator: at its
// first two records or its last two, in the first row of a block or the
// last, of a whole block or of the tail.
TEST_P(wide, lean_keys_give_the_bytes_of_the_mask) {
    const unsigned n = GetParam();
    std::vector<std::vector<datarec>> fixtures;
    for (const std::size_t count : {16, 27, 45}) {
        std::vector<datarec> t = randomtables(n, count, static_cast<std::uint32_t>(count * 41 + n));
        for (datarec &r : t)
            if (keybits(r) == nzero) r = rec(pzero, r.idx);
        fixtures.push_back(t);
        for (const std::size_t zeros : {std::size_t{0}, std::size_t{15}, count - 1}) {
            for (std::size_t k = 0; k < count; ++k)
                for (unsigned j = 0; j < n; ++j)
                    t[k * n + j] = rec(bits(static_cast<float>((j + k) % n + 1)),
                                       static_cast<std::uint32_t>(k * n + j));
            datarec *z = &t[zeros * n + (zeros == 0 ? 0 : n - 2)];
            z[0] = rec(zeros == 0 ? nzero : pzero, z[0].idx);
            z[1] = rec(zeros == 0 ? pzero : nzero, z[1].idx);
            fixtures.push_back(t);
        }
    }
    for (const std::vector<datarec> &in : fixtures) {
        const std::size_t count = in.size() / n;
        const std::vector<datarec> want = expected(n, in);
        std::vector<datarec> got = in;
        portable.sort[n](got.data(), count);
        ASSERT_EQ(firstdiff(n, in, want, got.data(), "sixteen lanes"), "") << "count " << count;
        for (const way &w : ways())
            if (w.n == n && w.runs()) {
                got = in;
                w.fn(got.data(), count);
                ASSERT_EQ(firstdiff(n, in, want, got.data(), w.name.c_str()), "")
                    << "count " << count;
            }
    }
}

TEST_P(wide, stays_inside_guard_pages) {
    const unsigned n = GetParam();
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    for (const std::size_t count : {1, 2, 7, 15, 16, 17, 31})
        for (const std::size_t gap : {0, 4, 8, 12}) {
            const std::size_t bytes = count * n * sizeof(datarec);
            if (bytes + gap > g.page) continue;
            const std::vector<datarec> in =
                randomtables(n, count, static_cast<std::uint32_t>(count + gap * 16 + n));
            const std::vector<datarec> want = expected(n, in);
            for (unsigned char *at : {g.end() - bytes - gap, g.begin() + gap}) {
                std::memcpy(at, in.data(), bytes);
                portable.sort[n](reinterpret_cast<datarec *>(at), count);
                std::vector<datarec> got(count * n);
                std::memcpy(got.data(), at, bytes);
                ASSERT_EQ(firstdiff(n, in, want, got.data(), "sixteen lanes"), "")
                    << (at == g.begin() + gap ? "after" : "before") << " a guard page, gap " << gap;
            }
        }
    guardfree(g);
}

// Split arrays in columns of sixteen lanes, in every way to pass them.
TEST(wide, split_arrays_in_columns) {
    std::mt19937 gen(13);
    for (const splitcase::mode &md : splitcase::modes)
        ASSERT_TRUE(
            splitcase::incolumns("sixteen lanes", portablesplit, md, gen, listed(splitlengths())));
}

INSTANTIATE_TEST_SUITE_P(all, wide, testing::Range(2u, SORTKERNELS_MAXN + 1u),
                         [](const testing::TestParamInfo<unsigned> &p) {
                             return "n" + std::to_string(p.param);
                         });

}  // namespace
