/* Sorts three tables of 4, 8 and 12 records with sortkernels_sort and prints
 * each, a record a line as key and index, largest key first.  Each heading
 * names the single kernel that gives the same bytes; the program checks that
 * it does.  What it prints is table.expected exactly; the library's version
 * and kind (static or shared) go to stderr, as they differ between installs.
 * Plain C; see the Makefile for the linking. */
#include <stdio.h>
#include <string.h>

#include <sortkernels.h>

/* Sorts t (n records) with sortkernels_sort, a copy of it with the single
 * kernel, and prints t under the kernel's name; 1 if the two differ. */
static int show(const char *name, void (*kernel)(datarec *), datarec *t, size_t n) {
    datarec copy[SORTKERNELS_MAXN];
    size_t i;

    memcpy(copy, t, n * sizeof *t);
    kernel(copy);
    if (sortkernels_sort(t, n, 1) != 0 || memcmp(copy, t, n * sizeof *t) != 0) {
        fprintf(stderr, "sortkernels_sort and %s differ\n", name);
        return 1;
    }
    printf("%s\n", name);
    for (i = 0; i < n; ++i) printf("%g %u\n", t[i].v, (unsigned)t[i].idx);
    return 0;
}

int main(void) {
    datarec t4[4] = {{-6.0f, 0}, {0.0f, 1}, {-1.0f, 2}, {3.0f, 3}};
    datarec t8[8] = {{6.0f, 0}, {3.0f, 1}, {4.0f, 2}, {4.0f, 3},
                     {9.0f, 4}, {1.0f, 5}, {5.0f, 6}, {2.0f, 7}};
    datarec t12[12];
    unsigned i;

    /* Twelve equal keys: they come out in the network's order. */
    for (i = 0; i < 12; ++i) {
        t12[i].v = 1.0f;
        t12[i].idx = i;
    }

    fprintf(stderr, "sortkernels %s, %s\n", SORTKERNELS_VERSION_STRING,
            SORTKERNELS_SHARED ? "shared" : "static");
    if (show("sort4", sort4, t4, 4)) return 1;
    if (show("sort8", sort8, t8, 8)) return 1;
    if (show("sort12", sort12, t12, 12)) return 1;
    return 0;
}
