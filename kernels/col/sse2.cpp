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

    // The single kernels' compare rule and exchange.
    static VEC_INLINE v exch(v a, v b) { return vec::exch(a, b); }
    static VEC_INLINE void xswap(v &x, v &y, v m) { vec::xswap(x, y, m); }

    // Records w, w + 1 of the four tables, [v, idx, v, idx] each, become
    // the key and index columns of wires w and w + 1.
    template <int n>
    static VEC_INLINE void load(const datarec *t, v (&k)[n], v (&i)[n]) {
        for (int w = 0; w < n; w += 2) {
            v x0 = load2(t, w), x1 = load2(t + n, w), x2 = load2(t + 2 * n, w),
              x3 = load2(t + 3 * n, w);
            transpose(x0, x1, x2, x3);
            k[w] = x0, i[w] = x1, k[w + 1] = x2, i[w + 1] = x3;
        }
    }

    // Output positions r, r + 1 of each table from wires out[r], out[r + 1].
    template <int n>
    static VEC_INLINE void store(datarec *t, v (&k)[n], v (&i)[n]) {
        for (int r = 0; r < n; r += 2) {
            const int a = wires::net<n>::out[r], b = wires::net<n>::out[r + 1];
            v x0 = k[a], x1 = i[a], x2 = k[b], x3 = i[b];
            transpose(x0, x1, x2, x3);
            store2(t, r, x0);
            store2(t + n, r, x1);
            store2(t + 2 * n, r, x2);
            store2(t + 3 * n, r, x3);
        }
    }
};

template <int n>
void run(datarec *t, std::size_t count) {
    const std::size_t done = col::blocks<sse2, n>(t, count);
    sk::pairs<n>(t + done * n, count - done);
}

}  // namespace

const sk::path sk::sse2path = {"sse2", 0, {run<4>, run<8>, run<12>}};
