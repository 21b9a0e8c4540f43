// The floating-point control state, which a kernel must leave as it found it.
// On x86 that is MXCSR without its six sticky exception flags (bits 0 to 5),
// which a compare may set with every right (a NaN or a denormal operand):
// the exception masks, the rounding mode, denormals-are-zero and
// flush-to-zero.  On other processors nothing is read yet and the state is 0.
#ifndef SORTKERNELS_FPCONTROL_H
#define SORTKERNELS_FPCONTROL_H

#include <cstdio>
#include <string>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>

constexpr unsigned fpflags = 0x3f;  // sticky exception flags

inline unsigned fpcontrol() { return _mm_getcsr() & ~fpflags; }
inline void setfpcontrol(unsigned c) { _mm_setcsr((c & ~fpflags) | (_mm_getcsr() & fpflags)); }
#else
inline unsigned fpcontrol() { return 0; }
inline void setfpcontrol(unsigned) {}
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

#endif
