// libFuzzer target for one kernel, of FUZZ_N records: the input bytes, taken
// over and over until they fill the table (so a short input makes ties),
// become the records' key and index bits.  The kernel sorts a heap table of
// exactly FUZZ_N records, so that AddressSanitizer sees any access outside
// it; the result must equal the scalar model byte for byte and hold the
// input's records, and the floating-point control state must not change.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fpcontrol.h"
#include "model.h"
#include "records.h"
#include "registry.h"
#include "sortkernels.h"

namespace {

constexpr unsigned n = FUZZ_N;
constexpr std::size_t size = n * sizeof(datarec);

constexpr const kernelinfo &kernel = kernelof(n);
static_assert(n == 4 || n == 8 || n == 12, "FUZZ_N is 4, 8 or 12");

void dump(const char *what, const datarec *t) {
    (void)std::fprintf(stderr, "%s (key bits / index):\n", what);
    for (unsigned j = 0; j < n; ++j) {
        const std::uint64_t w = word(t[j]);
        (void)std::fprintf(stderr, "  %08x / %08x\n", static_cast<unsigned>(w >> 32),
                           static_cast<unsigned>(w & 0xffffffffu));
    }
}

[[noreturn]] void fail(const char *why, const datarec *in, const datarec *want,
                       const datarec *got) {
    (void)std::fprintf(stderr, "sort%u: %s\n", n, why);
    dump("input", in);
    dump("model", want);
    dump("kernel", got);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t len) {
    std::array<unsigned char, size> bytes{};
    for (std::size_t b = 0; len > 0 && b < size; ++b) bytes[b] = data[b % len];
    std::array<datarec, n> in{}, want{};
    std::memcpy(in.data(), bytes.data(), size);
    std::vector<datarec> got(in.begin(), in.end());
    want = in;
    model::sort(*kernel.net, want.data());
    const fpchange fp = fpchangeby([&] { kernel.single(got.data()); });
    if (fp.changed()) {
        (void)std::fprintf(stderr, "floating-point control state %s\n", fp.text().c_str());
        fail("the kernel changed the floating-point control state", in.data(), want.data(),
             got.data());
    }
    if (!samebits(got.data(), want.data(), n))
        fail("output differs from the model", in.data(), want.data(), got.data());
    if (!permutation(in.data(), got.data(), n))
        fail("output is not a permutation of the input", in.data(), want.data(), got.data());
    return 0;
}
