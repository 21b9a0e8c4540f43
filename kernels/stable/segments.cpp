// sortkernels_segments: the checks, with one walk along the offsets; then
// the segments a window of them at a time.  A window's segments of 2 to
// SORTKERNELS_MAXN keys are grouped by length, and a group's keys and
// values gathered row after row; the path's table sorts the gathered keys
// where they lie and gives their positions, which pick the values back
// out.  Segments of one key are copied.  Those of up to mergemost keys are
// gathered a batch at a time, their blocks of SORTKERNELS_MAXN keys (and
// the shorter last ones) sorted there as the short segments are, and each
// merged; longer ones are sorted as long rows.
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
// Segments a window; keys gathered for the table at most; keys of
// segments to merge gathered at most (so that their blocks, 2 keys or more
// each, are no more than a window's places).
constexpr std::size_t window = 1024, gathered = 4096, mergekeys = 2 * window;
// The bytes of values gathered for the table at most (more where 32 of
// them take more).
constexpr std::size_t valuebytes = 16384;

// The offsets of the segments: 4 or 8 bytes each at at, or with at null
// every segment n keys long.
struct offsets {
    const unsigned char *at;
    bool wide;
    std::size_t n;
    std::uint64_t operator[](std::size_t s) const {
        if (!at) return static_cast<std::uint64_t>(s) * n;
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

// rows segments of n keys, those at the offsets o[0 .. rows - 1]: their keys
// (and values) gathered row after row, the keys sorted there by the path's
// table, which gives the positions; then each segment's keys, positions
// and values written out, the values picked by the positions.  Keys of ks
// bytes, values of vs (0: none); c the call (below) they belong to.
template <class C, class KS, class VS>
void group(const C &c, std::size_t n, const std::size_t *o, std::size_t rows, KS ks, VS vs) {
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

// What lengths the segments have: the longest, whether any is short, and
// whether any is to be merged.
struct lengths {
    std::uint64_t most;  // the longest to merge
    std::uint64_t longest = 0;
    bool shorts = false, merges = false;
    void add(std::uint64_t m) {
        if (m > longest) longest = m;
        shorts = shorts || (m >= 2 && m <= maxn);
        merges = merges || (m > maxn && m <= most);
    }
};

// The segments of the checked arguments: inlined into both callers, so
// that the stack holds one frame for the checks and the call, not two.
VEC_INLINE int sortall(const sk::stables &table, int type, const void *keys, void *keys_out,
                       void *pos_out, const void *values, void *values_out, std::size_t vsize,
                       const offsets &off, std::size_t nseg, unsigned flags, const lengths &has);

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
    // higher than len, and the segments' lengths.
    const offsets off = {static_cast<const unsigned char *>(offs), osize == 8, 0};
    std::uint64_t last = off[0];
    lengths has = {stable::mergemost(ksize)};
    for (std::size_t s = 1; s <= nseg; ++s) {
        const std::uint64_t o = off[s];
        if (o < last || o > len) return SORTKERNELS_EINVAL;
        has.add(o - last);
        last = o;
    }
    if (pos_out && !pos64 && has.longest >> 16 >> 16 != 0) return SORTKERNELS_EINVAL;
    return sortall(table, type, keys, keys_out, pos_out, values, values_out, vsize, off, nseg,
                   flags, has);
}

int stable::rows(const sk::stables &table, int type, const void *keys, void *keys_out,
                 void *pos_out, std::size_t n, std::size_t count, unsigned flags) {
    lengths has = {stable::mergemost(stable::keysizes[type - stable::firsttype])};
    has.add(n);
    return sortall(table, type, keys, keys_out, pos_out, nullptr, nullptr, 0, {nullptr, false, n},
                   count, flags, has);
}

namespace {

// One call's segments once checked: the arrays, the table, the scratch's
// parts.  Its steps are functions of their own, so that what each keeps
// on the stack stands apart from the table's frames below it.
struct call {
    const offsets &off;
    int type;
    std::size_t ksize, psize, vsize, mergemost;
    bool pos64, shorts, merges;
    unsigned flags;
    const unsigned char *in, *vin;
    unsigned char *kout, *pout, *vout;
    sk::rowsort run;
    // The scratch: the short segments' places (ids), gathered keys,
    // positions and values, and how many of each a gather takes at most;
    // a long row's; a batch of segments to merge: their places, lengths,
    // last blocks' places, their keys and positions, and a merged row's.
    void *scratch;
    std::size_t *ids = nullptr;
    unsigned char *kbuf = nullptr, *vbuf = nullptr;
    std::uint32_t *pbuf = nullptr;
    std::size_t vcap = 0;
    std::size_t *mo = nullptr, *mn = nullptr, *ml = nullptr;
    unsigned char *bk = nullptr, *bp = nullptr, *rowbuf = nullptr;

    stable::longrow rowat(std::size_t o, std::size_t n) const {
        return {in + o * ksize,
                kout ? kout + o * ksize : nullptr,
                pout ? pout + o * psize : nullptr,
                pos64,
                vin ? vin + o * vsize : nullptr,
                vout ? vout + o * vsize : nullptr,
                vsize,
                n,
                flags};
    }

    // The short segments of n keys at the places ids[g .. end), as many at
    // a time as the gathered keys and values hold, and at least one, so
    // that the walk moves on whatever the sizes.
    void shortgroups(std::size_t n, std::size_t g, std::size_t end) const {
        const std::size_t vs = vout ? vsize : 0;
        const std::size_t most =
            std::max<std::size_t>(1, vs ? std::min(gathered / n, vcap / (n * vs)) : gathered / n);
        for (; g < end;) {
            const std::size_t rows = std::min(end - g, most);
            stable::bysize(ksize, [&](auto ks) {
                if (!vs)
                    group(*this, n, ids + g, rows, ks, std::integral_constant<std::size_t, 0>());
                else
                    stable::bysize(vs, [&](auto v) { group(*this, n, ids + g, rows, ks, v); });
            });
            g += rows;
        }
    }

    // The segments to merge of a batch, their places in the input mo and
    // lengths mn: their whole blocks gathered into bk one after another,
    // then their last, shorter blocks grouped by length, their places in
    // ml; each group sorted where it lies by a call of the table, the
    // positions in bp; then each segment merged.  at, maxn + 2 of them, is
    // the window's, which the short segments no longer need.
    void mergebatch(std::size_t segs, std::size_t *at) const {
        const unsigned order = flags & SORTKERNELS_ASCENDING;
        std::fill(at, at + maxn + 2, std::size_t{0});
        for (std::size_t j = 0; j < segs; ++j) {
            at[0] += mn[j] / maxn * maxn;
            ++at[mn[j] % maxn + 1];
        }
        // at[r]: where the last blocks of r keys begin, after the whole ones.
        for (std::size_t r = 0; r < maxn; ++r) at[r + 1] = at[r] + at[r + 1] * r;
        for (std::size_t j = 0, whole = 0; j < segs; ++j) {
            const std::size_t full = mn[j] / maxn * maxn, r = mn[j] - full;
            copy(bk + whole * ksize, in + mo[j] * ksize, full * ksize);
            ml[j] = at[r];
            at[r] += r;
            copy(bk + ml[j] * ksize, in + (mo[j] + full) * ksize, r * ksize);
            whole += full;
        }
        // Now the last blocks of r keys end at at[r]; one key is sorted as
        // it is, at position 0.
        if (at[0] > 0) run(bk, bk, bp, maxn, at[0] / maxn, order);
        std::memset(bp + at[0] * 4, 0, (at[1] - at[0]) * 4);
        for (std::size_t r = 2; r < maxn; ++r)
            if (at[r] > at[r - 1])
                run(bk + at[r - 1] * ksize, bk + at[r - 1] * ksize, bp + at[r - 1] * 4, r,
                    (at[r] - at[r - 1]) / r, order);
        for (std::size_t j = 0, whole = 0; j < segs; whole += mn[j++] / maxn * maxn) {
            const stable::sortedblocks blocks = {bk + whole * ksize, bp + whole * 4,
                                                 bk + ml[j] * ksize, bp + ml[j] * 4};
            stable::mergerow(type, rowat(mo[j], mn[j]), blocks, rowbuf);
        }
    }

    // The segments w0 .. w1 - 1: those of 0, 1 and more than mergemost keys
    // one by one; the short ones counted by length, then placed by it and
    // sorted by groups; those to merge in batches.
    void window(std::size_t w0, std::size_t w1) const {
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
            } else if (n > mergemost) {
                stable::sortrow(type, rowat(o, n), scratch);
            }
        }
        if (shorts) {
            for (std::size_t n = 1; n <= maxn; ++n) at[n + 1] += at[n];
            // Each segment's offset by its length.
            for (std::size_t s = w0; s < w1; ++s) {
                const std::size_t n = static_cast<std::size_t>(off[s + 1] - off[s]);
                if (n >= 2 && n <= maxn) ids[at[n]++] = static_cast<std::size_t>(off[s]);
            }
            // Now at[n] is where the segments of n + 1 keys begin in ids.
            for (std::size_t n = 2; n <= maxn; ++n) shortgroups(n, at[n - 1], at[n]);
        }
        if (!merges) return;
        std::size_t segs = 0, batched = 0;
        for (std::size_t s = w0; s < w1; ++s) {
            const std::size_t o = static_cast<std::size_t>(off[s]);
            const std::size_t n = static_cast<std::size_t>(off[s + 1]) - o;
            if (n <= maxn || n > mergemost) continue;
            if (batched + n > mergekeys) mergebatch(segs, at), segs = 0, batched = 0;
            mo[segs] = o, mn[segs++] = n, batched += n;
        }
        mergebatch(segs, at);
    }
};

VEC_INLINE int sortall(const sk::stables &table, int type, const void *keys, void *keys_out,
                       void *pos_out, const void *values, void *values_out, std::size_t vsize,
                       const offsets &off, std::size_t nseg, unsigned flags, const lengths &has) {
    const std::size_t ksize = stable::keysizes[type - stable::firsttype];
    const std::size_t mergemost = stable::mergemost(ksize);
    const bool shorts = has.shorts, merges = has.merges;

    // Scratch for the short segments: the window's segments by length, the
    // gathered keys, their positions and their values; for the segments
    // to merge the same, then a batch's places, lengths and last blocks'
    // places, its keys and positions and a merged row's scratch; for the
    // longer ones a long row's.  The one is done before the other begins.
    constexpr std::size_t fixed = window * 8 + gathered * (8 + 4);
    if ((shorts || merges) && vsize > (SIZE_MAX - fixed) / maxn) return SORTKERNELS_ENOMEM;
    const std::size_t vcap = vsize > valuebytes / maxn ? maxn * vsize : valuebytes;
    const std::size_t shortbytes = shorts || merges ? fixed + (vsize ? vcap : 0) : 0;
    const std::size_t mergerow = merges ? stable::rowscratch(type, mergemost, vsize) : 0;
    if (merges && mergerow == 0) return SORTKERNELS_ENOMEM;
    constexpr std::size_t batchsegs = mergekeys / (maxn + 1) + 1;
    const std::size_t mergebytes =
        merges ? batchsegs * 3 * sizeof(std::size_t) + mergekeys * (ksize + 4) + mergerow : 0;
    std::size_t longbytes = 0;
    if (has.longest > mergemost) {
        longbytes = stable::rowscratch(type, static_cast<std::size_t>(has.longest), vsize);
        if (longbytes == 0) return SORTKERNELS_ENOMEM;
    }
    const std::size_t bytes =
        shortbytes + mergebytes > longbytes ? shortbytes + mergebytes : longbytes;
    void *scratch = bytes ? std::malloc(bytes) : nullptr;
    if (bytes && !scratch) return SORTKERNELS_ENOMEM;

    call c = {off,
              type,
              ksize,
              flags & SORTKERNELS_POS64 ? 8u : 4u,
              vsize,
              mergemost,
              (flags & SORTKERNELS_POS64) != 0,
              shorts,
              merges,
              flags,
              static_cast<const unsigned char *>(keys),
              static_cast<const unsigned char *>(values),
              static_cast<unsigned char *>(keys_out),
              static_cast<unsigned char *>(pos_out),
              static_cast<unsigned char *>(values_out),
              table.run[type - stable::firsttype],
              scratch};
    // The parts only where they have scratch: no offset from a null
    // pointer, none past a long row's block.
    auto *base = static_cast<unsigned char *>(scratch);
    if (shortbytes) {
        c.ids = static_cast<std::size_t *>(scratch);
        c.kbuf = base + window * 8;
        c.pbuf = reinterpret_cast<std::uint32_t *>(c.kbuf + gathered * 8);
        c.vbuf = reinterpret_cast<unsigned char *>(c.pbuf + gathered);
        c.vcap = vcap;
    }
    if (merges) {
        c.mo = reinterpret_cast<std::size_t *>(base + shortbytes);
        c.mn = c.mo + batchsegs;
        c.ml = c.mn + batchsegs;
        c.bk = reinterpret_cast<unsigned char *>(c.ml + batchsegs);
        c.bp = c.bk + mergekeys * ksize;
        c.rowbuf = c.bp + mergekeys * 4;
    }
    for (std::size_t w0 = 0; w0 < nseg; w0 += window)
        c.window(w0, nseg - w0 < window ? nseg : w0 + window);
    std::free(scratch);
    return 0;
}

}  // namespace

int sortkernels_segments(int type, const void *keys, void *keys_out, void *pos_out,
                         const void *values, void *values_out, size_t valuesize, size_t len,
                         const void *offsets, size_t nseg, unsigned flags) {
    return stable::segments(*sk::current().stable, type, keys, keys_out, pos_out, values,
                            values_out, valuesize, len, offsets, nseg, flags);
}
