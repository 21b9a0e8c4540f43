// The batch entry points and the choice of their path: made once, at the
// first call, from what the CPU and the OS support, capped by the
// environment variable SORTKERNELS_TARGET.  The paths of each CPU and its
// feature detection are in cpu/.
#if defined(_MSC_VER) && !defined(__clang__)
#define _CRT_SECURE_NO_WARNINGS  // getenv: read once, before any thread could change it
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "paths.h"

const sk::path &sk::choose(const char *cap, unsigned have) {
    std::size_t from = 0;
    for (std::size_t p = 0; cap && p < npaths; ++p)
        if (std::strcmp(cap, paths[p]->name) == 0) from = p;
    for (std::size_t p = from; p < npaths; ++p)
        if ((paths[p]->needs & ~have) == 0) return *paths[p];
    return *paths[npaths - 1];
}

namespace {
// Threads that make their first call together each choose, and all choose
// the same path; the atomic makes that race well defined.
std::atomic<const sk::path *> chosen{nullptr};
}  // namespace

const sk::path &sk::current() {
    const path *p = chosen.load(std::memory_order_acquire);
    if (!p) {
        p = &choose(std::getenv("SORTKERNELS_TARGET"), features());
        chosen.store(p, std::memory_order_release);
    }
    return *p;
}

const char *sortkernels_target(void) { return sk::current().name; }

void sort4n(datarec *t, size_t count) { sk::current().sort[0](t, count); }
void sort8n(datarec *t, size_t count) { sk::current().sort[1](t, count); }
void sort12n(datarec *t, size_t count) { sk::current().sort[2](t, count); }
