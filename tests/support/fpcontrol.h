// The floating-point control state, which a kernel must leave as it found it,
// and the sticky exception flags, which it may only add to.
//  - x86: MXCSR.  The control is everything but the six flags (bits 0 to 5):
//    the exception masks, the rounding mode, denormals-are-zero and
//    flush-to-zero.  A compare may raise invalid (a NaN operand) and
//    denormal (a denormal operand).
//  - arm64 (GCC, Clang): the control is FPCR (rounding mode, flush-to-zero,
//    default NaN, trap enables), the flags those of FPSR.  A compare may
//    raise invalid and, with flush-to-zero, input denormal.
//  - Elsewhere nothing is read and the state is 0.
#ifndef SORTKERNELS_FPCONTROL_H
#define SORTKERNELS_FPCONTROL_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define SORTKERNELS_FP_MXCSR 1

constexpr unsigned fpflagbits = 0x3f;  // IE DE ZE OE UE PE
constexpr unsigned fpraisable = 0x03;  // IE DE

inline unsigned fpcontrol() { return _mm_getcsr() & ~fpflagbits; }
inline void setfpcontrol(unsigned c) {
    _mm_setcsr((c & ~fpflagbits) | (_mm_getcsr() & fpflagbits));
}
inline unsigned fpflags() { return _mm_getcsr() & fpflagbits; }
inline void setfpflags(unsigned f) { _mm_setcsr((_mm_getcsr() & ~fpflagbits) | (f & fpflagbits)); }

// Control states a caller may set: each rounding mode; flush-to-zero and
// denormals-are-zero off and on; every exception masked, or all but invalid
// and denormal unmasked (the kernels raise no other).
inline std::vector<unsigned> fpcallerstates() {
    std::vector<unsigned> s;
    for (unsigned round = 0; round < 4; ++round)
        for (unsigned ftzdaz : {0x0000u, 0x8000u, 0x0040u, 0x8040u})
            for (unsigned masks : {0x1f80u, 0x0180u}) s.push_back(masks | round << 13 | ftzdaz);
    return s;
}
// Whether denormal keys keep their value under control state c (DAZ off).
inline bool fpdenormals(unsigned c) { return (c & 0x0040u) == 0; }
// Flags a caller may have set: none, those the kernels never raise, those
// they may raise.
constexpr unsigned fpcallerflags[] = {0x00, 0x3c, 0x03};

#elif (defined(__aarch64__) || defined(__arm64__)) && defined(__GNUC__)
#define SORTKERNELS_FP_FPCR 1

constexpr unsigned fpflagbits = 0x9f;  // IOC DZC OFC UFC IXC, IDC
constexpr unsigned fpraisable = 0x81;  // IOC IDC

inline unsigned fpcontrol() {
    std::uint64_t c;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(c));
    return static_cast<unsigned>(c);
}
inline void setfpcontrol(unsigned c) {
    const std::uint64_t v = c;
    __asm__ __volatile__("msr fpcr, %0" : : "r"(v));
}
inline unsigned fpflags() {
    std::uint64_t s;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(s));
    return static_cast<unsigned>(s) & fpflagbits;
}
inline void setfpflags(unsigned f) {
    std::uint64_t s;
    __asm__ __volatile__("mrs %0, fpsr" : "=r"(s));
    s = (s & ~std::uint64_t{fpflagbits}) | (f & fpflagbits);
    __asm__ __volatile__("msr fpsr, %0" : : "r"(s));
}

// Each rounding mode (RMode, bits 22 and 23), flush-to-zero (FZ, bit 24)
// off and on, default NaN (DN, bit 25) off and on.  Trap enables are left
// off: most cores cannot trap.
inline std::vector<unsigned> fpcallerstates() {
    std::vector<unsigned> s;
    for (unsigned round = 0; round < 4; ++round)
        for (unsigned fz : {0u, 1u << 24})
            for (unsigned dn : {0u, 1u << 25}) s.push_back(round << 22 | fz | dn);
    return s;
}
inline bool fpdenormals(unsigned c) { return (c & 1u << 24) == 0; }
constexpr unsigned fpcallerflags[] = {0x00, 0x1e, 0x81};

#else

constexpr unsigned fpflagbits = 0, fpraisable = 0;
inline unsigned fpcontrol() { return 0; }
inline void setfpcontrol(unsigned) {}
inline unsigned fpflags() { return 0; }
inline void setfpflags(unsigned) {}
inline std::vector<unsigned> fpcallerstates() { return {0}; }
inline bool fpdenormals(unsigned) { return true; }
constexpr unsigned fpcallerflags[] = {0};

#endif

// The control state before and after a call.
struct fpchange {
    unsigned was, now;
    bool changed() const { return was != now; }
    // "from 0x1f80 to 0x9fc0"
    std::string text() const {
        char s[48];
        (void)std::snprintf(s, sizeof s, "from 0x%x to 0x%x", was, now);
        return s;
    }
};

// Calls f() and tells the control state before and after.  The state is put
// back, so that a change does not spill into what runs next.
template <class F>
fpchange fpchangeby(F &&f) {
    const unsigned was = fpcontrol();
    f();
    const unsigned now = fpcontrol();
    setfpcontrol(was);
    return {was, now};
}

// The whole state, control and flags, that f() leaves when it starts from
// control c and flags `flags`; the state before is put back.
struct fpstate {
    unsigned control, flags;
};
template <class F>
fpstate fpafter(unsigned c, unsigned flags, F &&f) {
    const unsigned was = fpcontrol(), wasflags = fpflags();
    setfpcontrol(c);
    setfpflags(flags);
    f();
    const fpstate now = {fpcontrol(), fpflags()};
    setfpcontrol(was);
    setfpflags(wasflags);
    return now;
}

#endif
