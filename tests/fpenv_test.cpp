// The caller's floating-point environment, on every way to sort: the kernels
// neither depend on it nor change it.  Under each control state a caller
// may set (rounding mode, flush-to-zero, denormals-are-zero, exception
// masks) and with any flags already set, the tables come out with the same
// bytes (denormals aside when they read as zero), the control state as it
// went in and the flags set before still set, none added but those a
// compare raises.  A NaN key raises invalid, whichever table and position
// it has, and with that exception unmasked it traps; keys with no NaN raise
// nothing and do not trap.  Indices are never compared: whatever their bits,
// they raise no flag.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#if defined(__linux__) && defined(__GLIBC__)
#include <fenv.h>
#include <setjmp.h>
#include <signal.h>
#define SORTKERNELS_TRAPS 1
#endif

#include "fpcontrol.h"
#include "keys.h"
#include "records.h"
#include "ways.h"

namespace {

// Two blocks of eight and a remainder for every width, so that every path
// runs its blocks and its tail.
constexpr std::size_t count = 19;

std::vector<datarec> tables(unsigned n, std::size_t tables, std::uint32_t seed) {
    keysource src(seed);
    std::vector<datarec> t(tables * n);
    for (std::size_t k = 0; k < tables; ++k) {
        src.newtable();
        for (unsigned j = 0; j < n; ++j) t[k * n + j] = rec(src.key(), src.any());
    }
    return t;
}

// Keys and indices with no NaN among their bits: small integers and
// denormals, ties among them.
std::vector<datarec> nonan(unsigned n, std::size_t tables, std::uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<datarec> t(tables * n);
    for (datarec &r : t) {
        const std::uint32_t key = g() % 2 ? bits(static_cast<float>(g() % 9) - 4) : g() % 5;
        r = rec(key ^ (g() % 2 ? nzero : 0), g() % 4096);
    }
    return t;
}

// Keys that raise nothing (normal numbers, signed zeros, infinities, ties
// among them) under indices whose bits, read as floats, are denormals or
// NaNs of either sign: a kernel that compares an index raises a flag.
std::vector<datarec> plainkeys(unsigned n, std::size_t tables, std::uint32_t seed) {
    static const std::uint32_t keys[] = {pzero,      nzero,      0x7f800000, 0xff800000,
                                         0x00800000, 0x80800000, 0x7f7fffff, 0xff7fffff};
    std::mt19937 g(seed);
    std::vector<datarec> t(tables * n);
    for (datarec &r : t) {
        const std::uint32_t key = g() % 3 ? bits(static_cast<float>(g() % 9) - 4)
                                          : keys[g() % (sizeof keys / sizeof *keys)];
        const std::uint32_t low = 1 + g() % 0x7fffff;  // a denormal's bits, or a NaN's payload
        const std::uint32_t idx[] = {low, low | nzero, low | 0x7f800000, low | 0xff800000};
        r = rec(key, idx[g() % 4]);
    }
    return t;
}

class fpenv : public testing::TestWithParam<way> {};

// The same tables with every -0 key made +0: a block of sixteen with no -0
// may take the lean keys (batch/wide.h), which it must not under
// denormals-are-zero.
std::vector<datarec> positivezeros(std::vector<datarec> t) {
    for (datarec &r : t)
        if (keybits(r) == nzero) r = rec(pzero, r.idx);
    return t;
}

// The tables in come out of way w as the model leaves them (a permutation
// of them where denormals read as zero), under every control state and
// with any flags set, and leave both as they were but for flags a compare
// raises.
void samestate(const way &w, const std::vector<datarec> &in) {
    const unsigned n = w.n;
    std::vector<datarec> want = in;
    for (std::size_t k = 0; k < count; ++k) model::sort(model::nets[n], &want[k * n]);

    for (const unsigned c : fpcallerstates())
        for (const unsigned flags : fpcallerflags) {
            std::vector<datarec> t = in;
            const fpstate now = fpafter(c, flags, [&] { w.fn(t.data(), count); });
            EXPECT_EQ(now.control, c) << w.name << " changed the control state 0x" << std::hex << c;
            EXPECT_EQ(now.flags & flags, flags)
                << w.name << " cleared flags set before; control 0x" << std::hex << c;
            EXPECT_EQ(now.flags & ~flags & ~fpraisable, 0u)
                << w.name << " raised flags no compare raises; control 0x" << std::hex << c;
            for (std::size_t k = 0; k < count; ++k) {
                const datarec *got = &t[k * n];
                if (fpdenormals(c)) {
                    ASSERT_TRUE(samebits(got, &want[k * n], n))
                        << w.name << ", control 0x" << std::hex << c << ", table " << std::dec << k
                        << "\ninput:\n"
                        << show(&in[k * n], n) << "model:\n"
                        << show(&want[k * n], n) << "this way:\n"
                        << show(got, n);
                } else {
                    ASSERT_TRUE(permutation(&in[k * n], got, n))
                        << w.name << ", control 0x" << std::hex << c << ", table " << std::dec << k
                        << "\ninput:\n"
                        << show(&in[k * n], n);
                }
            }
        }
}

TEST_P(fpenv, same_bytes_same_state) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.n;
    for (const std::vector<datarec> &in : {tables(n, count, 7), positivezeros(tables(n, count, 7))})
        samestate(w, in);
}

// Whether sorting t raises the invalid-operation flag.
bool raisesinvalid(const way &w, std::vector<datarec> t, std::size_t tables) {
    std::feclearexcept(FE_ALL_EXCEPT);
    w.fn(t.data(), tables);
    const bool raised = std::fetestexcept(FE_INVALID) != 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    return raised;
}

TEST_P(fpenv, nan_key_raises_invalid) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.n;
    const std::vector<datarec> clean = nonan(n, count, 3);
    EXPECT_FALSE(raisesinvalid(w, clean, count)) << w.name << " raised invalid with no NaN";
    for (std::size_t k = 0; k < count; ++k)
        for (unsigned j = 0; j < n; ++j)
            for (const std::uint32_t nan : {qnan, nsnan}) {
                std::vector<datarec> t = clean;
                t[k * n + j] = rec(nan, t[k * n + j].idx);
                ASSERT_TRUE(raisesinvalid(w, t, count))
                    << w.name << ": NaN " << std::hex << nan << std::dec << " at table " << k
                    << ", record " << j << " raised nothing";
            }
}

// The flags that sorting t raises, from none.
unsigned flagsraised(const way &w, std::vector<datarec> t, std::size_t tables) {
    return fpafter(fpcontrol(), 0, [&] { w.fn(t.data(), tables); }).flags;
}

#if SORTKERNELS_FP_MXCSR
// The flag a compare of a denormal raises on this CPU: the denormal flag on
// x86 hardware, none where an emulator does not model it (qemu's TCG).
unsigned denormalflag() {
    static const unsigned f = [] {
        volatile float d = model::key(denorm), one = 1.0f;
        return fpafter(fpcontrol(), 0,
                       [&] {
                           volatile bool le = d <= one;
                           (void)le;
                       })
                   .flags &
               0x02u;
    }();
    return f;
}
#endif

// Denormal and NaN bits in the indices raise no flag; a NaN key among them
// raises invalid alone, and on x86 a denormal key the denormal flag alone
// (where the CPU raises it for a compare at all).
TEST_P(fpenv, only_keys_raise_flags) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    const unsigned n = w.n;
    for (const std::uint32_t seed : {11u, 12u, 13u}) {
        const std::vector<datarec> plain = plainkeys(n, count, seed);
        ASSERT_EQ(flagsraised(w, plain, count), 0u)
            << w.name << " raised flags 0x" << std::hex << flagsraised(w, plain, count)
            << " for indices alone; first table:\n"
            << show(plain.data(), n);
        struct {
            std::uint32_t key;
            unsigned flags;
        } const keyed[] = {
            {qnan, fpraisable & 0x01u},
            {nsnan, fpraisable & 0x01u},
#if SORTKERNELS_FP_MXCSR
            {denorm, denormalflag()},
            {0x807fffffu, denormalflag()}
#endif
        };
        for (const auto &c : keyed)
            for (const std::size_t at : {std::size_t{0}, count * n / 2, count * n - 1}) {
                std::vector<datarec> t = plain;
                t[at] = rec(c.key, t[at].idx);
                EXPECT_EQ(flagsraised(w, t, count), c.flags)
                    << w.name << ": key " << std::hex << c.key << " at record " << std::dec << at
                    << " of indices that raise nothing";
            }
    }
}

#if SORTKERNELS_TRAPS

// What happens when f sorts the tables at t with invalid unmasked: 0 if it
// returns, trapped if it traps on an invalid operation, 4 on another
// floating-point exception, 5 if this CPU cannot trap.  The trap handler
// jumps back here; the exception is masked again and the flags cleared.
// Run in this process, not a child: qemu-user may hang in a forked child.
constexpr int trapped = 3;
sigjmp_buf trapjump;
volatile sig_atomic_t trapcode;

void ontrap(int, siginfo_t *info, void *) {
    trapcode = info->si_code;
    siglongjmp(trapjump, 1);
}

int trapstatus(sk::batch f, datarec *t, std::size_t tables) {
    struct sigaction sa, old;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = ontrap;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGFPE, &sa, &old);
    int status;
    std::feclearexcept(FE_ALL_EXCEPT);
    if (feenableexcept(FE_INVALID) == -1) {
        status = 5;
    } else if (sigsetjmp(trapjump, 1) == 0) {
        f(t, tables);
        status = 0;
    } else {
        status = trapcode == FPE_FLTINV ? trapped : 4;
    }
    fedisableexcept(FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
    sigaction(SIGFPE, &old, nullptr);
    return status;
}

// Whether this machine traps at all (an emulator may only set the flag).
void zerobyzero(datarec *, std::size_t) {
    volatile float zero = 0.0f;
    volatile float nan = zero / zero;
    (void)nan;
}
bool cantrap() {
    static const int status = trapstatus(zerobyzero, nullptr, 0);
    return status == trapped;
}

TEST_P(fpenv, nan_key_traps_when_unmasked) {
    const way &w = GetParam();
    if (!w.runs()) GTEST_SKIP() << "this CPU cannot run " << w.name;
    if (!cantrap()) GTEST_SKIP() << "this machine does not trap on invalid";
    const unsigned n = w.n;
    const std::vector<datarec> clean = nonan(n, count, 5);
    std::vector<datarec> t = clean;
    EXPECT_EQ(trapstatus(w.fn, t.data(), count), 0) << w.name << " trapped with no NaN";
    t = plainkeys(n, count, 5);
    EXPECT_EQ(trapstatus(w.fn, t.data(), count), 0) << w.name << " trapped on NaN-looking indices";
    for (const std::size_t k : {std::size_t{0}, count - 1}) {
        t = clean;
        t[k * n + n - 1] = rec(qnan, 0);
        EXPECT_EQ(trapstatus(w.fn, t.data(), count), trapped)
            << w.name << ": a NaN in table " << k << " did not trap";
    }
}

#endif

INSTANTIATE_TEST_SUITE_P(all, fpenv, testing::ValuesIn(everyway()),
                         [](const testing::TestParamInfo<way> &p) { return p.param.name; });

}  // namespace
