/*
 * Runs sorting kernels on tables of keyed records and checks that each result is in descending key
 * order and still holds the input records. A fill writes the same records to sorttbl and origtbl,
 * the kernel reorders sorttbl in place, and checksort compares the two, so each sort needs a fresh
 * fill before it. Generator state and failure count carry over from stage to stage, which makes
 * the stage order decide which random tables a kernel gets.
 */
#include "harness.h"

#include <cstdio>
#include <cstring>

datarec sorttbl[tblsize];
datarec origtbl[tblsize];
static std::uint32_t randstate = 1;
static unsigned failcount = 0;

const datarec data2tbl[4] = {{-6.0f, 0}, {0.0f, 0}, {-1.0f, 0}, {3.0f, 0}};
// The key 4 appears twice, at indexes 2 and 3; either order of the two passes, since the order
// test faults only a strictly greater successor.
const datarec data3tbl[8] = {{6.0f, 0}, {3.0f, 0}, {4.0f, 0}, {4.0f, 0},
                             {9.0f, 0}, {1.0f, 0}, {5.0f, 0}, {2.0f, 0}};
const datarec data4tbl[8] = {{-6.0f, 0}, {3.0f, 0}, {-1.0f, 0},  {9.0f, 0},
                             {4.0f, 0},  {1.0f, 0}, {-11.0f, 0}, {0.0f, 0}};

unsigned rand15() {
    randstate = randstate * 214013u + 2531011u;
    // Unsigned arithmetic wraps modulo 2^32. From state 1 the new state is 2745024, and its bits
    // 16 to 30 give 41.
    return (randstate >> 16) & 0x7FFFu;
}

void restart() {
    randstate = 1;
    failcount = 0;
}

std::uint32_t genstate() { return randstate; }
unsigned failures() { return failcount; }

void fillrandom(unsigned n) {
    // One base is drawn per table, before the keys, so keys have both signs and stay within
    // -3.2767 to 3.2767.
    const float base = static_cast<float>(rand15());
    for (unsigned j = 0; j < n; ++j) {
        const double r = rand15();
        sorttbl[j] = {static_cast<float>((r - base) * 0.0001), j};
        origtbl[j] = sorttbl[j];
    }
}

void randomtables(datarec *out, unsigned n, std::size_t count) {
    // This also clears the failure count, so read failures() first if it is still needed.
    restart();
    for (std::size_t k = 0; k < count; ++k) {
        fillrandom(n);
        std::memcpy(out + k * n, sorttbl, n * sizeof *sorttbl);
    }
}

void fillfixed(const datarec *f, unsigned n) {
    for (unsigned j = 0; j < n; ++j) {
        sorttbl[j] = {f[j].v, j};
        origtbl[j] = sorttbl[j];
    }
}

// The code of position j: the first of the order, range and match tests that
// holds.  The order test needs a next record, so it is skipped at the last.
static int fault(unsigned j, unsigned n) {
    const datarec &r = sorttbl[j];
    if (j + 1 < n && sorttbl[j + 1].v > r.v) return errorder;
    // This must precede the match test, which uses idx as a subscript into origtbl.
    if (r.idx > n - 1) return errrange;
    if (r.v != origtbl[r.idx].v) return errmatch;
    return errnone;
}

int checksort(unsigned n) {
    int err = errnone;
    for (unsigned j = 0; j < n; ++j)
        if (const int e = fault(j, n)) err = e;
    if (err != errnone) return err;
    // Every index is now below n: one that repeats means a lost record.
    bool seen[tblsize] = {};
    for (unsigned j = 0; j < n; ++j) {
        // With data3tbl, two copies of {4, 2} pass every test in fault, as the keys agree; only
        // the repeated index 2 shows that record 3 is gone.
        if (seen[sorttbl[j].idx]) return errdup;
        seen[sorttbl[j].idx] = true;
    }
    return errnone;
}

const char *errname(int err) {
    // The order must follow the enum, whose values are the subscripts.
    static const char *const names[] = {"none", "order", "range", "match", "dup"};
    return err >= errnone && err <= errdup ? names[err] : "unknown";
}

static void printrecs(const datarec *t, unsigned n) {
    for (unsigned j = 0; j < n; ++j)
        std::printf("v=%-6.2f, idx=%lu\n", static_cast<double>(t[j].v),
                    static_cast<unsigned long>(t[j].idx));
}

// The rest of a failure report, after the label line that the stage prints.
static void report(unsigned n, int err) {
    ++failcount;
    printrecs(origtbl, n);
    std::printf("Sorted (err=%s):\n", errname(err));
    printrecs(sorttbl, n);
}

void randstage(kernel k, unsigned n) {
    for (unsigned i = 0; i < iterations; ++i) {
        fillrandom(n);
        k(sorttbl);
        if (const int err = checksort(n)) {
            std::printf("\nOriginal datatbl[%u]:\n", i);
            report(n, err);
        }
    }
}

void fixedstage(kernel k, const datarec *f, unsigned n, const char *name) {
    fillfixed(f, n);
    k(sorttbl);
    if (const int err = checksort(n)) {
        std::printf("\nOriginal %s:\n", name);
        report(n, err);
    }
}

int run() {
    randstage(sort4, 4);
    fixedstage(sort4, data2tbl, 4, "data2tbl");
    randstage(sort8, 8);
    fixedstage(sort8, data3tbl, 8, "data3tbl");
    fixedstage(sort8, data4tbl, 8, "data4tbl");
    randstage(sort12, 12);
    std::printf("\nTotal sorts in error: %u\n", failcount);
    return failcount == 0 ? 0 : 1;
}
