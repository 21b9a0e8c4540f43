/* The public header as a consumer meets it, compiled alone under each C
 * standard from C89 and each C++ standard from C++98, pedantic, warnings as
 * errors: every declaration it makes is used once. */
#include "sortkernels.h"

int main(void) {
    datarec t[SORTKERNELS_MAXN];
    float keys[4] = {0.0f, 1.0f, 2.0f, 3.0f};
    uint32_t idx[4] = {0, 1, 2, 3};
    size_t j;
    for (j = 0; j < SORTKERNELS_MAXN; ++j) {
        t[j].v = (float)j;
        t[j].idx = (uint32_t)j;
    }
    sort4(t);
    sort8(t);
    sort12(t);
    sort4n(t, 1);
    sort8n(t, 1);
    sort12n(t, 1);
    if (sortkernels_sort(t, SORTKERNELS_MAXN, 1) == SORTKERNELS_EINVAL) return 1;
    if (sortkernels_sort_arrays(keys, idx, keys, idx, 4, 1, SORTKERNELS_ASCENDING) != 0) return 1;
    if (sortkernels_stable(SORTKERNELS_F32, keys, keys, idx, 4, 1, SORTKERNELS_ASCENDING) != 0 ||
        sortkernels_stable(SORTKERNELS_U64, t, NULL, idx, 2, 1, SORTKERNELS_POS64) != 0)
        return 1;
    {
        uint64_t offs[2];
        offs[0] = 0;
        offs[1] = 4;
        if (sortkernels_segments(SORTKERNELS_F32, keys, keys, NULL, idx, idx, sizeof *idx, 4, offs,
                                 1, SORTKERNELS_OFFSETS64) == SORTKERNELS_ENOMEM)
            return 1;
    }
    if (SORTKERNELS_F64 + SORTKERNELS_I16 + SORTKERNELS_U16 + SORTKERNELS_I32 + SORTKERNELS_U32 +
            SORTKERNELS_I64 !=
        2 + 3 + 4 + 5 + 6 + 7)
        return 1;
    return sortkernels_target()[0] == '\0';
}
