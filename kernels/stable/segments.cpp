// sortkernels_segments: the checks, with one walk along the offsets; then
// the segments a window of them at a time.  A window's segments of 2 to
// SORTKERNELS_MAXN keys are grouped by length, and a group's keys and
// values gathered row after row; the path's table sorts the gathered keys
// where they lie and gives their positions, which pick the values back
// out.  Segments of one key are copied, longer ones sorted as long rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "inline.h"
#include "paths.h"
#include "place.h"
#include "sortkernels.h"
#include "stable/keys.h"
#include "stable/long.h"

namespace {

constexpr unsigned flagsknown = SORTKERNELS_ASCENDING | SORTKERNELS_POS64 | SORTKERNELS_OFFSETS64;
constexpr std::size_t maxn = SORTKERNELS_MAXN;
// Segments a window; keys gathered for the table at most.
constexpr std::size_t window = 1024, gathered = 4096;
// The bytes of values gathered for the table at most (more where 32 of
// them take more).
constexpr std::size_t valuebytes = 16384;

struct offsets {
    const unsigned char *at;
    bool wide;
    std::uint64_t operator[](std::size_t s) const {
        if (wide) {
            std::uint64_t o;
            std::memcpy(&o, at + s * 8, 8);
            return o;
        }
        std::uint32_t o;
        std::memcpy(&o, at + s * 4, 4);
        return o;
    }
};

// An array the call reads or writes, as bytes; its own input, for an
// output that may be it.
struct span {
    const void *at;
    std::size_t bytes;
    const void *own;
};

bool clash(const span &out, const span &other) {
    return out.at && other.at && overlap(out.at, out.bytes, other.at, other.bytes) &&
           !(out.own && out.at == other.at && other.at == out.own);
}

void putpos(unsigned char *at, std::size_t k, std::size_t p, bool pos64) {
    if (pos64) {
        const std::uint64_t q = p;
        std::memcpy(at + k * 8, &q, 8);
    } else {
        const std::uint32_t q = static_cast<std::uint32_t>(p);
        std::memcpy(at + k * 4, &q, 4);
    }
}

// bytes from src to dst, exactly, in two moves that may overlap (a 16-
// to 32-byte run as its first 16 bytes and its last 16), or in 32-byte
// moves and the last 32: no call for a short segment's keys or values, and
// no test but of the length, which a group's segments share.
VEC_INLINE void copy(unsigned char *dst, const unsigned char *src, std::size_t bytes) {
    const auto two = [&](auto size) {
        constexpr std::size_t m = decltype(size)::value;
        std::memcpy(dst, src, m);
        std::memcpy(dst + bytes - m, src + bytes - m, m);
    };
    using std::integral_constant;
    if (bytes > 32) {
        for (std::size_t at = 0; at + 32 < bytes; at += 32) std::memcpy(dst + at, src + at, 32);
        std::memcpy(dst + bytes - 32, src + bytes - 32, 32);
    } else if (bytes >= 16) {
        two(integral_constant<std::size_t, 16>());
    } else if (bytes >= 8) {
        two(integral_constant<std::size_t, 8>());
    } else if (bytes >= 4) {
        two(integral_constant<std::size_t, 4>());
    } else if (bytes >= 2) {
        two(integral_constant<std::size_t, 2>());
    } else if (bytes == 1) {
        *dst = *src;
    }
}

// What the short segments of a call share: the arrays and the scratch.
struct shortrun {
    const unsigned char *in, *vin;
    unsigned char *kout, *pout, *vout;
    bool pos64;
    unsigned flags;
    sk::rowsort run;
    unsigned char *kbuf, *vbuf;
    std::uint32_t *pbuf;
};

// rows segments of n keys, those at the offsets o[0 .. rows - 1]: their keys
// (and values) gathered row after row, the keys sorted there by the path's
// table, which gives the positions; then each segment's keys, positions
// and values written out, the values picked by the positions.  Keys of ks
// bytes, values of vs (0: none).
template <class KS, class VS>
void group(const shortrun &c, std::size_t n, const std::size_t *o, std::size_t rows, KS ks, VS vs) {
    // The fields in locals: a store through bytes may alias any of them.
    const std::size_t kb = n * ks, vb = n * vs;
    const unsigned char *const in = c.in, *const vin = c.vin;
    unsigned char *const kout = c.kout, *const pout = c.pout, *const vout = c.vout;
    unsigned char *const kbuf = c.kbuf, *const vbuf = c.vbuf;
    std::uint32_t *const pbuf = c.pbuf;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t at = o[r];
        copy(kbuf + r * kb, in + at * ks, kb);
        if (vs) copy(vbuf + r * vb, vin + at * vs, vb);
    }
    c.run(kbuf, kout ? kbuf : nullptr, pbuf, n, rows, c.flags & SORTKERNELS_ASCENDING);
    const bool pos64 = c.pos64;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t at = o[r];
        const std::uint32_t *const p = pbuf + r * n;
        if (kout) copy(kout + at * ks, kbuf + r * kb, kb);
        if (pout && pos64)
            for (std::size_t j = 0; j < n; ++j) putpos(pout + at * 8, j, p[j], true);
        else if (pout)
            for (std::size_t j = 0; j < n; ++j) putpos(pout + at * 4, j, p[j], false);
        if (vs) {
            const unsigned char *const v = vbuf + r * vb;
            unsigned char *const to = vout + at * vs;
            for (std::size_t j = 0; j < n; ++j) std::memcpy(to + j * vs, v + p[j] * vs, vs);
        }
    }
}

}  // namespace

int stable::segments(const sk::stables &table, int type, const void *keys, void *keys_out,
                     void *pos_out, const void *values, void *values_out, std::size_t vsize,
                     std::size_t len, const void *offs, std::size_t nseg, unsigned flags) {
    if (type < firsttype || type > lasttype || (flags & ~flagsknown) != 0)
        return SORTKERNELS_EINVAL;
    const std::size_t ksize = keysizes[type - firsttype];
    const bool pos64 = (flags & SORTKERNELS_POS64) != 0;
    const std::size_t psize = pos64 ? 8 : 4, osize = flags & SORTKERNELS_OFFSETS64 ? 8 : 4;
    if (!values_out) values = nullptr, vsize = 0;
    if (len > SIZE_MAX / (ksize > psize ? ksize : psize) || (vsize && len > SIZE_MAX / vsize) ||
        nseg > SIZE_MAX / osize - 1)
        return SORTKERNELS_EINVAL;
    if (nseg == 0) return 0;
    if (!keys || !offs || (!keys_out && !pos_out && !values_out) ||
        (values_out && (!values || vsize == 0)))
        return SORTKERNELS_EINVAL;
    const std::size_t kbytes = len * ksize, vbytes = len * vsize;
    const span outs[] = {
        {keys_out, kbytes, keys}, {pos_out, len * psize, nullptr}, {values_out, vbytes, values}};
    const span ins[] = {
        {keys, kbytes, nullptr}, {values, vbytes, nullptr}, {offs, (nseg + 1) * osize, nullptr}};
    for (std::size_t o = 0; o < 3; ++o) {
        for (const span &i : ins)
            if (clash(outs[o], i)) return SORTKERNELS_EINVAL;
        for (std::size_t p = o + 1; p < 3; ++p)
            if (clash(outs[o], {outs[p].at, outs[p].bytes, nullptr})) return SORTKERNELS_EINVAL;
    }

    // The offsets, each no lower than the one before and the last no
    // higher than len; the longest segment, and whether any is short.
    const offsets off = {static_cast<const unsigned char *>(offs), osize == 8};
    std::uint64_t last = off[0], longest = 0;
    bool shorts = false;
    for (std::size_t s = 1; s <= nseg; ++s) {
        const std::uint64_t o = off[s];
        if (o < last || o > len) return SORTKERNELS_EINVAL;
        const std::uint64_t m = o - last;
        if (m > longest) longest = m;
        shorts = shorts || (m >= 2 && m <= maxn);
        last = o;
    }
    if (pos_out && !pos64 && longest >> 16 >> 16 != 0) return SORTKERNELS_EINVAL;

    // Scratch for the short segments: the window's segments by length, the
    // gathered keys, their positions and their values; for the long ones a
    // long row's.  The one is done before the other begins.
    constexpr std::size_t fixed = window * 8 + gathered * (8 + 4);
    if (shorts && vsize > (SIZE_MAX - fixed) / maxn) return SORTKERNELS_ENOMEM;
    const std::size_t vcap = vsize > valuebytes / maxn ? maxn * vsize : valuebytes;
    const std::size_t shortbytes = shorts ? fixed + (vsize ? vcap : 0) : 0;
    std::size_t longbytes = 0;
    if (longest > maxn) {
        longbytes = rowscratch(type, static_cast<std::size_t>(longest), vsize);
        if (longbytes == 0) return SORTKERNELS_ENOMEM;
    }
    const std::size_t bytes = shortbytes > longbytes ? shortbytes : longbytes;
    void *scratch = bytes ? std::malloc(bytes) : nullptr;
    if (bytes && !scratch) return SORTKERNELS_ENOMEM;
    // The short segments' places only where they have scratch: no offset
    // from a null pointer, none past a long row's block.
    auto *ids = static_cast<std::size_t *>(scratch);
    unsigned char *kbuf = shortbytes ? static_cast<unsigned char *>(scratch) + window * 8 : nullptr;
    auto *pbuf = shortbytes ? reinterpret_cast<std::uint32_t *>(kbuf + gathered * 8) : nullptr;
    auto *vbuf = shortbytes ? reinterpret_cast<unsigned char *>(pbuf + gathered) : nullptr;

    const auto *in = static_cast<const unsigned char *>(keys);
    const auto *vin = static_cast<const unsigned char *>(values);
    auto *kout = static_cast<unsigned char *>(keys_out),
         *pout = static_cast<unsigned char *>(pos_out);
    auto *vout = static_cast<unsigned char *>(values_out);
    const shortrun c = {in,   vin,  kout, pout, vout, pos64, flags, table.run[type - firsttype],
                        kbuf, vbuf, pbuf};
    for (std::size_t w0 = 0; w0 < nseg; w0 += window) {
        const std::size_t w1 = nseg - w0 < window ? nseg : w0 + window;
        // Segments of 0, 1 and more than maxn keys now; the others counted
        // by length, then placed by it.
        std::size_t at[maxn + 2] = {};
        for (std::size_t s = w0; s < w1; ++s) {
            const std::size_t o = static_cast<std::size_t>(off[s]);
            const std::size_t n = static_cast<std::size_t>(off[s + 1]) - o;
            if (n >= 2 && n <= maxn) {
                ++at[n + 1];
            } else if (n == 1) {
                if (kout && kout != in) std::memcpy(kout + o * ksize, in + o * ksize, ksize);
                if (pout) putpos(pout + o * psize, 0, 0, pos64);
                if (vout && vout != vin) std::memcpy(vout + o * vsize, vin + o * vsize, vsize);
            } else if (n > maxn) {
                const stable::longrow row = {in + o * ksize,
                                             kout ? kout + o * ksize : nullptr,
                                             pout ? pout + o * psize : nullptr,
                                             pos64,
                                             vin ? vin + o * vsize : nullptr,
                                             vout ? vout + o * vsize : nullptr,
                                             vsize,
                                             n,
                                             flags};
                stable::sortrow(type, row, scratch);
            }
        }
        if (!shorts) continue;
        for (std::size_t n = 1; n <= maxn; ++n) at[n + 1] += at[n];
        // Each segment's offset by its length.
        for (std::size_t s = w0; s < w1; ++s) {
            const std::size_t n = static_cast<std::size_t>(off[s + 1] - off[s]);
            if (n >= 2 && n <= maxn) ids[at[n]++] = static_cast<std::size_t>(off[s]);
        }
        // Now at[n] is where the segments of n + 1 keys begin in ids.
        for (std::size_t n = 2; n <= maxn; ++n) {
            // As many as the gathered keys and values hold, and at least
            // one, so that the walk moves on whatever the sizes.
            const std::size_t most = std::max<std::size_t>(
                1, vsize ? std::min(gathered / n, vcap / (n * vsize)) : gathered / n);
            for (std::size_t g = at[n - 1]; g < at[n];) {
                const std::size_t rows = std::min(at[n] - g, most);
                bysize(ksize, [&](auto ks) {
                    if (!vout)
                        group(c, n, ids + g, rows, ks, std::integral_constant<std::size_t, 0>());
                    else
                        bysize(vsize, [&](auto vs) { group(c, n, ids + g, rows, ks, vs); });
                });
                g += rows;
            }
        }
    }
    std::free(scratch);
    return 0;
}

int sortkernels_segments(int type, const void *keys, void *keys_out, void *pos_out,
                         const void *values, void *values_out, size_t valuesize, size_t len,
                         const void *offsets, size_t nseg, unsigned flags) {
    return stable::segments(*sk::current().stable, type, keys, keys_out, pos_out, values,
                            values_out, valuesize, len, offsets, nseg, flags);
}
