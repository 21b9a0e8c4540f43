// The batch entry points against the single kernels: every table of a batch
// must come out exactly as the single kernel leaves it, bit for bit, no
// record around the batch may change, and neither may the floating-point
// control state.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fpcontrol.h"
#include "records.h"
#include "registry.h"
#include "sortkernels.h"

namespace {

const size_t counts[] = {0, 1, 2, 3, 4, 5, 6, 7, 16, 33, 64};

// Sentinel records on each side of a batch, as many as the largest table, so
// that a table sorted just outside the batch lies among them.  Sentinel j of
// the 2 * guard, those before the batch first, is a record of its own with a
// key rising with j, so that a stray copy among them or a sort over them
// shows.
constexpr size_t guard = 12;

datarec sentinel(size_t j) {
    const auto k = static_cast<std::uint32_t>(j);
    return rec(bits(1.0f) + k, 0x5e000000u + k);
}

// Tables of random bit patterns, NaNs and denormals among them; every other
// table draws its keys from a few values, so that ties and NaNs meet.
std::vector<datarec> tables(unsigned n, size_t count, std::uint32_t seed) {
    static const std::uint32_t few[] = {bits(0.0f),  bits(-0.0f), bits(1.0f),
                                        bits(-1.0f), 0x7fc00000u, 0x00000001u};
    std::mt19937 gen(seed);
    std::vector<datarec> t(count * n);
    for (size_t k = 0; k < count; ++k)
        for (unsigned j = 0; j < n; ++j) {
            const std::uint32_t key = k % 2 ? few[gen() % 6] : static_cast<std::uint32_t>(gen());
            t[k * n + j] = rec(key, static_cast<std::uint32_t>(gen()));
        }
    return t;
}

class batch : public testing::TestWithParam<std::tuple<int, size_t>> {};

TEST_P(batch, matches_single_kernel) {
    const kernelinfo &kd = kernels[std::get<0>(GetParam())];
    const size_t count = std::get<1>(GetParam());
    const unsigned n = kd.n;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const std::vector<datarec> in = tables(n, count, seed);

        // The batch between sentinels.
        std::vector<datarec> area(guard + count * n + guard);
        for (size_t j = 0; j < guard; ++j) {
            area[j] = sentinel(j);
            area[guard + count * n + j] = sentinel(guard + j);
        }
        std::copy(in.begin(), in.end(), area.begin() + guard);
        const std::vector<datarec> before = area;
        const fpchange fp = fpchangeby([&] { kd.batch(area.data() + guard, count); });
        ASSERT_FALSE(fp.changed())
            << kd.name << "n changed the floating-point control state " << fp.text();

        for (size_t j = 0; j < 2 * guard; ++j) {
            const size_t at = j < guard ? j : count * n + j;
            ASSERT_TRUE(samebits(&area[at], &before[at], 1))
                << "sentinel " << j << " (" << (j < guard ? "before" : "after") << " the batch of "
                << count << ", seed " << seed << ") changed from\n"
                << show(&before[at], 1) << "to\n"
                << show(&area[at], 1);
        }
        for (size_t k = 0; k < count; ++k) {
            datarec want[12];
            std::copy(&in[k * n], &in[k * n] + n, want);
            kd.single(want);
            const datarec *got = &area[guard + k * n];
            ASSERT_EQ(std::memcmp(got, want, n * sizeof *want), 0)
                << "table " << k << " of " << count << " (seed " << seed << ")\n"
                << "input:\n"
                << show(&in[k * n], n) << "single:\n"
                << show(want, n) << "batch:\n"
                << show(got, n);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(sizes_counts, batch,
                         testing::Combine(testing::Values(0, 1, 2), testing::ValuesIn(counts)),
                         [](const testing::TestParamInfo<batch::ParamType> &p) {
                             return "n" + std::to_string(kernels[std::get<0>(p.param)].n) +
                                    "_count" + std::to_string(std::get<1>(p.param));
                         });

}  // namespace
