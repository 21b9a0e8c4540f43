/* Sorts one table with each kernel and prints it, a record a line as key and
 * index, largest key first.  Plain C; see the Makefile for the linking. */
#include <stdio.h>

#include <sortkernels.h>

static void print(const char *name, const datarec *t, int n) {
    int i;
    printf("%s\n", name);
    for (i = 0; i < n; ++i) printf("%g %u\n", t[i].v, (unsigned)t[i].idx);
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

    printf("sortkernels %s, %s\n", SORTKERNELS_VERSION_STRING,
           SORTKERNELS_SHARED ? "shared" : "static");
    sort4(t4);
    print("sort4", t4, 4);
    sort8(t8);
    print("sort8", t8, 8);
    sort12(t12);
    print("sort12", t12, 12);
    return 0;
}
