// Kernels with deliberate faults on chosen calls, linked into the self-test
// in place of the real ones so that a test can check the program's whole
// failure report.  Every other call sorts correctly.  The calls are counted
// from the start of the run, in the order of the stages; the sort8 stage
// fails four tables, two of them one after the other and the last of the
// stage among them.  tools/golden.py models the same faults.
#include <cstddef>

#include "sortkernels.h"

// Stable descending insertion sort.
static void sortdown(datarec *t, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        const datarec r = t[i];
        std::size_t j = i;
        for (; j > 0 && t[j - 1].v < r.v; --j) t[j] = t[j - 1];
        t[j] = r;
    }
}

static unsigned calls4, calls8, calls12;

void sort4(datarec *t) {
    const unsigned call = calls4++;
    if (call == 0) return;  // first random table left unsorted: "order"
    sortdown(t, 4);
    if (call == 1000) t[3].idx = 0xFFFFFFFFu;  // data2tbl: "range"
}

void sort8(datarec *t) {
    const unsigned call = calls8++;
    if (call == 3) return;  // random table 3 left unsorted: "order"
    sortdown(t, 8);
    if (call == 4) t[7].idx = 8;      // random table 4: an index past the table, "range"
    if (call == 500) t[7].v = -4.0f;  // random table 500: the last key changed, "match"
    if (call == 999) t[5] = t[6];     // the stage's last table: a record lost, "dup"
    if (call == 1000) t[1] = t[0];    // data3tbl: a record lost, "dup"
    if (call == 1001) t[4].v = 0.5f;  // data4tbl: a key changed, "match"
}

void sort12(datarec *t) {
    if (calls12++ == 0) return;  // first random table left unsorted: "order"
    sortdown(t, 12);
}
