// sortkernels_sort_arrays: tables held as separate key and index arrays.
// The path's columns read and write the arrays themselves (batch/split.h),
// in whole blocks of its tables.  What they leave, fewer tables than a
// block, goes through records: a block of whole tables at a time is
// interleaved into records on the stack (4 KiB, so that the call runs on a
// thread with a small stack and its block stays in L1), sorted by
// sortkernels_sort and written back out as keys and indices.  Keys move as
// their bits (memcpy, or vector moves), never through a float register, so
// every NaN payload survives.
#include <cstdint>
#include <cstring>
#include <utility>

#include "paths.h"
#include "place.h"
#include "sortkernels.h"

namespace {

// 4 KiB of records: sixteen tables of every length, a whole block of the
// widest path (avx512) even at n = 32.
constexpr size_t blockrecs = 512;
constexpr size_t widest = 16;
static_assert(blockrecs / SORTKERNELS_MAXN >= widest, "a block of fewer than sixteen tables");

// An output may be its own input exactly, and must otherwise meet no input
// (in, a null input meets nothing) and not the other output.
bool clash(const void *out, const void *own, const void *other, const void *otherout,
           size_t bytes) {
    if (!out) return false;
    if (out != own && own && overlap(out, bytes, own, bytes)) return true;
    if (other && overlap(out, bytes, other, bytes)) return true;
    return otherout && overlap(out, bytes, otherout, bytes);
}

// Records r[0..m-1] from m keys and m indices.  The caller's arrays need
// not be aligned: their words move by memcpy alone.
void interleave(datarec *r, const float *keys, const uint32_t *idx, size_t m) {
    for (size_t i = 0; i < m; ++i) {
        std::memcpy(&r[i].v, &keys[i], sizeof(float));
        std::memcpy(&r[i].idx, &idx[i], sizeof(uint32_t));
    }
}

// The same with no indices: each record's position in its table of n.
void withpositions(datarec *r, const float *keys, size_t n, size_t m) {
    for (size_t i = 0, j = 0; i < m; ++i, j = j + 1 == n ? 0 : j + 1) {
        std::memcpy(&r[i].v, &keys[i], sizeof(float));
        r[i].idx = static_cast<uint32_t>(j);
    }
}

void unzipkeys(float *keys, const datarec *r, size_t m) {
    for (size_t i = 0; i < m; ++i) std::memcpy(&keys[i], &r[i].v, sizeof(float));
}

void unzipidx(uint32_t *idx, const datarec *r, size_t m) {
    for (size_t i = 0; i < m; ++i) std::memcpy(&idx[i], &r[i].idx, sizeof(uint32_t));
}

// The same for tables of N, each written last record first; N known to the
// compiler, so that each table's moves are unrolled (n = 0 never comes here).
template <size_t N>
void unziprev(float *keys, uint32_t *idx, const datarec *r, size_t m) {
    for (size_t t = 0; t < m; t += N, r += N) {
        if (keys)
            for (size_t j = 0; j < N; ++j)
                std::memcpy(&keys[t + j], &r[N - 1 - j].v, sizeof(float));
        if (idx)
            for (size_t j = 0; j < N; ++j)
                std::memcpy(&idx[t + j], &r[N - 1 - j].idx, sizeof(uint32_t));
    }
}

using unzipper = void (*)(float *, uint32_t *, const datarec *, size_t);

template <size_t... N>
constexpr unzipper revfor(size_t n, std::index_sequence<N...>) {
    constexpr unzipper f[] = {unziprev<N>...};
    return f[n];
}

}  // namespace

// Out of line, so that its block of records is not on the stack while the
// columns run.
VEC_NOINLINE int sk::byrecords(const float *keys, const uint32_t *idx, float *keys_out,
                               uint32_t *idx_out, size_t n, size_t count, bool rev) {
    // A block of whole tables, a multiple of 16 of them, so that the widest
    // path runs full vectors and leaves no remainder to the narrower ones
    // but at the end.  A block starts a table, so its positions start at 0.
    const size_t total = n * count;
    const size_t block = blockrecs / n / widest * widest * n;
    datarec r[blockrecs];
    for (size_t at = 0; at < total; at += block) {
        const size_t m = total - at < block ? total - at : block;
        if (idx)
            interleave(r, keys + at, idx + at, m);
        else
            withpositions(r, keys + at, n, m);
        // A length sortkernels_sort does not serve is refused at the first
        // block, before anything is written.
        if (n > 1) {
            const int e = sortkernels_sort(r, n, m / n);
            if (e != 0) return e;
        }
        if (rev) {
            revfor(n, std::make_index_sequence<SORTKERNELS_MAXN + 1>())(
                keys_out ? keys_out + at : nullptr, idx_out ? idx_out + at : nullptr, r, m);
        } else {
            if (keys_out) unzipkeys(keys_out + at, r, m);
            if (idx_out) unzipidx(idx_out + at, r, m);
        }
    }
    return 0;
}

int sortkernels_sort_arrays(const float *keys, const uint32_t *idx, float *keys_out,
                            uint32_t *idx_out, size_t n, size_t count, unsigned flags) {
    // The sizes sortkernels_sort refuses, n = 0 among them, before anything.
    if ((flags & ~SORTKERNELS_ASCENDING) != 0 || n > SORTKERNELS_MAXN ||
        count > SIZE_MAX / sizeof(datarec) / (n ? n : 1))
        return SORTKERNELS_EINVAL;
    if (n == 0 || count == 0) return 0;
    if (!keys || (!keys_out && !idx_out)) return SORTKERNELS_EINVAL;
    const size_t bytes = n * count * sizeof(float);
    if (clash(keys_out, keys, idx, idx_out, bytes) || clash(idx_out, idx, keys, keys_out, bytes))
        return SORTKERNELS_EINVAL;

    // The path's columns first, then the tables they leave.
    const bool rev = (flags & SORTKERNELS_ASCENDING) != 0;
    size_t from = 0;
    if (const sk::splitbatch f = sk::current().split->sort[n]) {
        const auto in = [](const void *p) { return static_cast<const unsigned char *>(p); };
        const auto out = [](void *p) { return static_cast<unsigned char *>(p); };
        from = f({in(keys), in(idx), out(keys_out), out(idx_out), rev}, count);
    }
    if (from == count) return 0;
    const size_t at = from * n;
    return sk::byrecords(keys + at, idx ? idx + at : nullptr, keys_out ? keys_out + at : nullptr,
                         idx_out ? idx_out + at : nullptr, n, count - from, rev);
}
