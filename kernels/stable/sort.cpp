// sortkernels_stable: the checks, the rows of one key, the long rows
// (stable/long.cpp), then the stable table of the path chosen for this
// process (stable/engine.h).
#include <cstdint>
#include <cstring>

#include "paths.h"
#include "place.h"
#include "sortkernels.h"
#include "stable/keys.h"
#include "stable/long.h"

namespace {

constexpr unsigned flagsknown = SORTKERNELS_ASCENDING | SORTKERNELS_POS64;

}  // namespace

int sortkernels_stable(int type, const void *keys, void *keys_out, void *pos_out, size_t n,
                       size_t count, unsigned flags) {
    if (type < stable::firsttype || type > stable::lasttype || (flags & ~flagsknown) != 0)
        return SORTKERNELS_EINVAL;
    const size_t ksize = stable::keysizes[type - stable::firsttype];
    const size_t psize = flags & SORTKERNELS_POS64 ? 8 : 4;
    if (count > SIZE_MAX / (ksize > psize ? ksize : psize) / (n ? n : 1)) return SORTKERNELS_EINVAL;
    if (n == 0 || count == 0) return 0;
    if (!keys || (!keys_out && !pos_out)) return SORTKERNELS_EINVAL;
    const size_t kbytes = n * count * ksize, pbytes = n * count * psize;
    if (keys_out && keys_out != keys && overlap(keys_out, kbytes, keys, kbytes))
        return SORTKERNELS_EINVAL;
    if (pos_out && (overlap(pos_out, pbytes, keys, kbytes) ||
                    (keys_out && overlap(pos_out, pbytes, keys_out, kbytes))))
        return SORTKERNELS_EINVAL;
    // Positions of a row longer than 2^32 in 32 bits.
    if (pos_out && psize == 4 && (n - 1) >> 16 >> 16 != 0) return SORTKERNELS_EINVAL;

    if (n > SORTKERNELS_MAXN)
        return stable::longrows(*sk::current().stable, type, keys, keys_out, pos_out, n, count,
                                flags);
    if (n == 1) {
        // Each row is sorted already: its key stays, at position 0.
        if (keys_out && keys_out != keys) std::memcpy(keys_out, keys, kbytes);
        if (pos_out) std::memset(pos_out, 0, pbytes);
        return 0;
    }
    sk::current().stable->run[type - stable::firsttype](keys, keys_out, pos_out, n, count, flags);
    return 0;
}
