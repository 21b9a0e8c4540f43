// Sorts 1000 random tables per kernel and the fixed tables, reports each
// failing sort and ends with the number of failures.  The report is the
// verdict: if it cannot be written in full, the run fails, and says so on
// standard error.
#include <cerrno>
#include <cstdio>

#include "harness.h"

int main() {
    const int status = run();
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (errno)
            std::perror("selftest: the report could not be written");
        else
            (void)std::fputs("selftest: the report could not be written\n", stderr);
        return 2;
    }
    return status;
}
