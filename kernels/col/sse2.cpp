// Columns on SSE2: four tables a block, lane j of each column from table j.
#include "columns.h"
#include "moves.h"
#include "paths.h"

namespace {

using namespace vec;

// The 4x4 transpose: y[j] lane i = x[i] lane j.
VEC_INLINE void transpose(vf &x0, vf &x1, vf &x2, vf &x3) {
    const vf a = lowlanes(x0, x1), b = lowlanes(x2, x3);    // [x00 x10 x01 x11], [x20 x30 x21 x31]
    const vf c = highlanes(x0, x1), d = highlanes(x2, x3);  // [x02 x12 x03 x13], [x22 x32 x23 x33]
    x0 = lowhalves(a, b);
    x1 = highhalves(a, b);
    x2 = lowhalves(c, d);
    x3 = highhalves(c, d);
}

struct sse2 {
    using v = vf;
    static constexpr std::size_t lanes = 4;

    // Comparator (a, b) in every lane, by the single kernels' compare rule:
    // keys and indices exchange under one mask.
    static VEC_INLINE void cx(v &ka, v &kb, v &ia, v &ib) {
        const v m = exch(ka, kb);
        xswap(ka, kb, m);
        xswap(ia, ib, m);
    }

    // Records w, w + 1 of the four tables, [v, idx, v, idx] each, become
    // the key and index columns of wires w and w + 1.
    template <int n>
    static VEC_INLINE void in(const datarec *t, int w, v &k0, v &i0, v &k1, v &i1) {
        k0 = load2(t, w), i0 = load2(t + n, w), k1 = load2(t + 2 * n, w), i1 = load2(t + 3 * n, w);
        transpose(k0, i0, k1, i1);
    }

    // Records r, r + 1 of each table from the columns of wires a and b.
    template <int n>
    static VEC_INLINE void out(datarec *t, int r, v ka, v ia, v kb, v ib) {
        transpose(ka, ia, kb, ib);
        store2(t, r, ka);
        store2(t + n, r, ia);
        store2(t + 2 * n, r, kb);
        store2(t + 3 * n, r, ib);
    }
};

template <int n>
void run(datarec *t, std::size_t count) {
    const std::size_t done = col::blocks<sse2, n>(t, count);
    sk::pairs<n>(t + done * n, count - done);
}

}  // namespace

const sk::path sk::sse2path = {"sse2", 0, {run<4>, run<8>, run<12>}};
