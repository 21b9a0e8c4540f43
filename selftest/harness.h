// The self-test: a fixed-seed generator, table filling, the checker, the
// failure report and the stages of the run.  It reaches the kernels only
// through sortkernels.h, so any implementation of that header can be linked.
#ifndef SELFTEST_HARNESS_H
#define SELFTEST_HARNESS_H

#include <cstddef>
#include <cstdint>

#include "sortkernels.h"

constexpr unsigned tblsize = 1000;
constexpr unsigned iterations = 1000;  // random tables per kernel

// Error codes of checksort; errname gives their names.
enum : int { errnone, errorder, errrange, errmatch, errdup };

// The work table, sorted in place, and the reference copy of its input.
extern datarec sorttbl[tblsize];
extern datarec origtbl[tblsize];

// Fixed tables: only their keys are used.
extern const datarec data2tbl[4];
extern const datarec data3tbl[8];
extern const datarec data4tbl[8];

using kernel = void (*)(datarec *);

// Next generator value, 0 to 32767.
unsigned rand15();

// The run's state, kept inside the harness: the generator state (1 at start,
// never reseeded by the run) and the failure count.  restart() sets both as
// at program start; genstate() and failures() read them.
void restart();
std::uint32_t genstate();
unsigned failures();

// The first count random tables of n records of a run, one after another in
// out, as fillrandom makes them after a restart (sorttbl and origtbl then
// hold the last).  For a benchmark on the self-test's data.
void randomtables(datarec *out, unsigned n, std::size_t count);

// Fills sorttbl[0..n-1] and origtbl[0..n-1] with the same records, index j at
// position j: from 1 + n generator values, or from the keys of f.
void fillrandom(unsigned n);
void fillfixed(const datarec *f, unsigned n);

// Tests sorttbl[0..n-1] against origtbl: the code of the last faulty
// position, or errdup if no position is faulty but an index repeats.
int checksort(unsigned n);
const char *errname(int err);

// Stages: sort each table with k, check it, count and report each failure.
void randstage(kernel k, unsigned n);
void fixedstage(kernel k, const datarec *f, unsigned n, const char *name);

// The whole run: every stage, then the total line.  Returns the exit status,
// 0 when no sort failed and 1 otherwise.
int run();

#endif
