// The scalar networks that the benchmark measures against must be sorting
// networks.  By the 0-1 principle it is enough that every input of zeros and
// ones comes out with all ones before all zeros; each output must also hold
// the input's records, whole.
#include <gtest/gtest.h>

#include <string>

#include "networks.h"
#include "registry.h"

namespace {

class networks : public testing::TestWithParam<kernelinfo> {};

// The scalar network of each kernel's size.
TEST_P(networks, sort_every_zero_one_input) {
    const unsigned n = GetParam().n;
    const auto sort = scalar::net(n);
    for (unsigned m = 0; m < 1u << n; ++m) {
        datarec t[12];
        for (unsigned j = 0; j < n; ++j) t[j] = {static_cast<float>(m >> j & 1), j};
        sort(t);
        unsigned seen = 0;
        std::string out;
        for (unsigned j = 0; j < n; ++j) {
            out += t[j].v == 1.0f ? '1' : '0';
            ASSERT_LT(t[j].idx, n) << "input mask " << m;
            ASSERT_EQ(t[j].v, static_cast<float>(m >> t[j].idx & 1))
                << "input mask " << m << ": key and index parted at output " << j;
            seen |= 1u << t[j].idx;
        }
        ASSERT_EQ(seen, (1u << n) - 1) << "input mask " << m << ": a record was lost";
        ASSERT_EQ(out.find("01"), std::string::npos) << "input mask " << m << " gave " << out;
    }
}

INSTANTIATE_TEST_SUITE_P(scalar, networks, testing::ValuesIn(kernels),
                         [](const testing::TestParamInfo<kernelinfo> &p) {
                             return "net" + std::to_string(p.param.n);
                         });

}  // namespace
