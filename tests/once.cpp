// The path of the batch entry points is chosen once, at the first call:
// changing SORTKERNELS_TARGET in the process afterwards changes neither the
// name sortkernels_target() gives nor the path the calls take.  The test
// sets SORTKERNELS_TARGET from outside (a path's name, a name close to one,
// or nothing) and passes the name of the path that must be taken, or none
// for the best this CPU supports.  Built on its own, so that nothing calls
// the library before.
//
//     once [expected-path [sort | setenv]]
//
// With "sort" the first call is sortkernels_sort, else sort8n; both must
// take the one path after it.  With "setenv" the process itself sets
// SORTKERNELS_TARGET to expected-path before its first call, which must
// take that path.
// Which path ran shows in the order of its writes (POSIX only): eight
// tables of eight records, the last four on a read-only page, and the
// number of tables finished when the first write there faults.  A path
// that sorts eight tables side by side has finished none; one that sorts
// four or fewer at a time, four.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "paths.h"
#include "sortkernels.h"

#if defined(__unix__) || defined(__APPLE__)
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#define SORTKERNELS_PROBE 1
#endif

namespace {

int failed = 0;

void check(bool ok, const std::string &what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what.c_str());
        ++failed;
    }
}

#if SORTKERNELS_PROBE

sigjmp_buf faulted;
void onfault(int) { siglongjmp(faulted, 1); }

// Tables finished by f before it first writes to table 4, or -1 if it
// wrote none there or the page could not be had.
int finished(sk::batch f) {
    constexpr unsigned n = 8, tables = 8;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return -1;
    unsigned char *bytes = static_cast<unsigned char *>(map);
    datarec *t = reinterpret_cast<datarec *>(bytes + page) - tables / 2 * n;
    for (unsigned j = 0; j < tables * n; ++j) t[j] = {static_cast<float>(j % n), j % n};
    int done = -1;
    struct sigaction sa, oldsegv, oldbus;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onfault;
    sigaction(SIGSEGV, &sa, &oldsegv);
    sigaction(SIGBUS, &sa, &oldbus);
    if (mprotect(bytes + page, page, PROT_READ) == 0) {
        if (sigsetjmp(faulted, 1) == 0) {
            f(t, tables);
        } else {
            // Each table's keys rise 0 .. 7: sorted, they fall 7 .. 0.
            const auto sorted = [&](const datarec *r) {
                for (unsigned j = 0; j < n; ++j)
                    if (r[j].idx != n - 1 - j) return false;
                return true;
            };
            done = 0;
            while (done < 4 && sorted(t + done * n)) ++done;
        }
    }
    sigaction(SIGSEGV, &oldsegv, nullptr);
    sigaction(SIGBUS, &oldbus, nullptr);
    munmap(map, 2 * page);
    return done;
}

#else

int finished(sk::batch) { return -1; }

#endif

// sortkernels_sort on tables of eight, as a batch.
void sort8all(datarec *t, std::size_t count) { (void)sortkernels_sort(t, 8, count); }

// SORTKERNELS_TARGET set to name, or unset for null.
void setcap(const char *name) {
#if defined(_WIN32)
    _putenv_s("SORTKERNELS_TARGET", name ? name : "");
#else
    if (name)
        setenv("SORTKERNELS_TARGET", name, 1);
    else
        unsetenv("SORTKERNELS_TARGET");
#endif
}

const sk::path *named(const char *name) {
    for (std::size_t p = 0; p < sk::npaths; ++p)
        if (std::strcmp(sk::paths[p].name, name) == 0) return &sk::paths[p];
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    // The best path this CPU supports: the first whose features it has.
    const sk::path *best = &sk::paths[sk::npaths - 1];
    for (std::size_t p = sk::npaths; p-- > 0;)
        if ((sk::paths[p].needs & ~sk::features()) == 0) best = &sk::paths[p];
    const sk::path *want = argc > 1 ? named(argv[1]) : best;
    if (!want) {
        std::printf("FAIL: no path %s in this build\n", argv[1]);
        return 1;
    }
    if (argc > 2 && std::strcmp(argv[2], "setenv") == 0) setcap(want->name);
    const char *cap = std::getenv("SORTKERNELS_TARGET");
    std::printf("SORTKERNELS_TARGET %s%s%s, expected path %s\n", cap ? "'" : "",
                cap ? cap : "unset", cap ? "'" : "", want->name);

    // The first call of the process.
    const bool viasort = argc > 2 && std::strcmp(argv[2], "sort") == 0;
    const int first = finished(viasort ? sort8all : sort8n);
    const std::string name = sortkernels_target();
    check(name == want->name, "the first call chose " + name);
    const int expect = finished(want->sort(8));
    check(first == expect, "the first call wrote as " + std::to_string(first) +
                               " tables finished, the path " + want->name + " as " +
                               std::to_string(expect));
    bool distinct = false;
    for (std::size_t p = 0; p < sk::npaths; ++p)
        if ((sk::paths[p].needs & ~sk::features()) == 0)
            distinct |= finished(sk::paths[p].sort(8)) != expect;

    // Every other name, then none: the same name, the same path.
    for (std::size_t p = 0; p <= sk::npaths; ++p) {
        const char *other = p < sk::npaths ? sk::paths[p].name : nullptr;
        setcap(other);
        const std::string then = other ? other : "unset";
        check(name == sortkernels_target(),
              "with SORTKERNELS_TARGET " + then + " the name became " + sortkernels_target());
        for (const sk::batch f : {sort8n, sort8all}) {
            const int now = finished(f);
            check(now == first, "with SORTKERNELS_TARGET " + then + ", " +
                                    (f == sort8n ? "sort8n" : "sortkernels_sort") + " wrote as " +
                                    std::to_string(now) + " tables finished, first as " +
                                    std::to_string(first));
        }
    }
    std::printf("path %s, %d tables finished at the first write to table 4; %s\n", name.c_str(),
                first,
                distinct ? "another path writes otherwise"
                         : "no other path here writes otherwise: the name alone is checked");
    std::printf("%s\n", failed ? "FAILED" : "passed");
    return failed ? 1 : 0;
}
