// libFuzzer targets, checked against the scalar model byte for byte.
//  - FUZZ_N 4, 8 or 12: one kernel; the input bytes, taken over and over
//    until they fill the table (so a short input makes ties), become the
//    records' key and index bits, and the single kernel sorts them.
//  - FUZZ_N 0 (fuzzall): sortkernels_sort, and every path behind it that this CPU
//    runs, on the length n = byte 0 mod 33 and count = byte 1 mod 20 tables
//    (every tail after the blocks of the widest path), the records filled
//    from the bytes that follow as above.
// The tables lie in a heap block of exactly their records, so that
// AddressSanitizer sees any access outside them; each must equal the model's
// and hold its input's records, and the floating-point control state must
// not change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fpcontrol.h"
#include "model.h"
#include "paths.h"
#include "records.h"
#include "registry.h"
#include "sortkernels.h"

namespace {

static_assert(FUZZ_N == 0 || FUZZ_N == 4 || FUZZ_N == 8 || FUZZ_N == 12, "FUZZ_N is 0, 4, 8 or 12");
#if FUZZ_N
constexpr const kernelinfo &kernel = kernelof(FUZZ_N);
#endif

void dump(const char *what, const datarec *t, std::size_t n) {
    (void)std::fprintf(stderr, "%s (key bits / index):\n", what);
    for (std::size_t j = 0; j < n; ++j) {
        const std::uint64_t w = word(t[j]);
        (void)std::fprintf(stderr, "  %08x / %08x\n", static_cast<unsigned>(w >> 32),
                           static_cast<unsigned>(w & 0xffffffffu));
    }
}

[[noreturn]] void fail(const char *who, const char *why, const datarec *in, const datarec *want,
                       const datarec *got, std::size_t n) {
    (void)std::fprintf(stderr, "%s, n %zu: %s\n", who, n, why);
    dump("input", in, n);
    dump("model", want, n);
    dump(who, got, n);
    std::abort();
}

// count tables of n records from the bytes, repeated to fill them.
std::vector<datarec> records(const std::uint8_t *data, std::size_t len, std::size_t n,
                             std::size_t count) {
    std::vector<unsigned char> bytes(n * count * sizeof(datarec));
    for (std::size_t b = 0; len > 0 && b < bytes.size(); ++b) bytes[b] = data[b % len];
    std::vector<datarec> t(n * count);
    if (!t.empty()) std::memcpy(t.data(), bytes.data(), bytes.size());
    return t;
}

// Sorts a copy of in by sort and checks each of its count tables of n
// against want.
template <class F>
void check(const char *who, F sort, const std::vector<datarec> &in,
           const std::vector<datarec> &want, std::size_t n, std::size_t count) {
    std::vector<datarec> got = in;
    const fpchange fp = fpchangeby([&] { sort(got.data()); });
    if (fp.changed()) {
        (void)std::fprintf(stderr, "floating-point control state %s\n", fp.text().c_str());
        fail(who, "the floating-point control state changed", in.data(), want.data(), got.data(),
             n * count);
    }
    for (std::size_t at = 0; at < got.size(); at += n) {
        const datarec *i = in.data() + at, *w = want.data() + at, *g = got.data() + at;
        if (!samebits(g, w, n)) fail(who, "output differs from the model", i, w, g, n);
        if (!permutation(i, g, static_cast<unsigned>(n)))
            fail(who, "output is not a permutation of the input", i, w, g, n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t len) {
#if FUZZ_N
    constexpr std::size_t n = FUZZ_N, count = 1;
#else
    if (len < 2) return 0;
    const std::size_t n = data[0] % (SORTKERNELS_MAXN + 1), count = data[1] % 20;
    data += 2, len -= 2;
#endif
    const std::vector<datarec> in = records(data, len, n, count);
    std::vector<datarec> want = in;
    for (std::size_t at = 0; at < want.size(); at += n)
        model::sort(*lengths[n].net, want.data() + at);
#if FUZZ_N
    check(
        kernel.name, [&](datarec *t) { kernel.single(t); }, in, want, n, count);
#else
    check(
        "sortkernels_sort",
        [&](datarec *t) {
            if (sortkernels_sort(t, n, count) != 0) std::abort();
        },
        in, want, n, count);
    if (n < 2) return 0;
    for (std::size_t p = 0; p < sk::npaths; ++p)
        if (!(sk::paths[p].needs & ~sk::features()))
            check(
                sk::paths[p].name, [&](datarec *t) { sk::paths[p].sort(n)(t, count); }, in, want, n,
                count);
#endif
    return 0;
}
