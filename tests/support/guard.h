// Memory with an inaccessible page on each side, so that a kernel touching a
// byte beyond its table faults at once.
#ifndef SORTKERNELS_GUARD_H
#define SORTKERNELS_GUARD_H

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

struct guarded {
    unsigned char *base = nullptr;  // first guard page
    std::size_t page = 0;

    // The accessible page lies between base + page and base + 2 * page.
    unsigned char *begin() const { return base + page; }
    unsigned char *end() const { return base + 2 * page; }
};

inline guarded guardalloc() {
    guarded g;
#ifdef _WIN32
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    g.page = si.dwPageSize;
    void *p = VirtualAlloc(nullptr, 3 * g.page, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    DWORD old;
    if (p && VirtualProtect(static_cast<char *>(p) + g.page, g.page, PAGE_READWRITE, &old))
        g.base = static_cast<unsigned char *>(p);
#else
    g.page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 3 * g.page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED &&
        mprotect(static_cast<char *>(p) + g.page, g.page, PROT_READ | PROT_WRITE) == 0)
        g.base = static_cast<unsigned char *>(p);
#endif
    return g;
}

inline void guardfree(guarded &g) {
    if (!g.base) return;
#ifdef _WIN32
    VirtualFree(g.base, 0, MEM_RELEASE);
#else
    munmap(g.base, 3 * g.page);
#endif
    g.base = nullptr;
}

#endif
