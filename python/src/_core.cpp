// The extension behind the sortkernels package: sorts the rows of numpy
// arrays with the C kernels.  The Python layer checks the arguments and words
// the errors; the checks here only keep memory safe if _core is called
// directly.  Sorting runs with the GIL released, the rows split into
// contiguous ranges, one per thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sortkernels.h"

namespace py = pybind11;

namespace {

using ssize = py::ssize_t;

// Rows are sorted a chunk at a time: the chunk's records are gathered into a
// buffer on the thread's stack (16 KiB, in L1), sorted by one batch call and
// scattered to the outputs.
constexpr size_t chunkrecs = 2048;

// A thread takes at least this many records (about 0.2 ms of work), so that
// starting it (about 0.07 ms on a virtual machine) costs less than the work.
constexpr size_t threadrecs = 64 * chunkrecs;

// All cores: asked once, since the answer can take a read of /sys.
unsigned cores() {
    static const unsigned c = std::max(1U, std::thread::hardware_concurrency());
    return c;
}

// Any leading axes numpy allows (32 before numpy 2, 64 from it).
constexpr int maxdims = 64;

template <size_t n>
struct kern;
template <>
struct kern<4> {
    static void run(datarec *t, size_t c) { sort4n(t, c); }
};
template <>
struct kern<8> {
    static void run(datarec *t, size_t c) { sort8n(t, c); }
};
template <>
struct kern<12> {
    static void run(datarec *t, size_t c) { sort12n(t, c); }
};

// The rows of an array: its data, the shape and byte strides of the axes
// before the last, and the byte stride along a row.
struct layout {
    const char *base = nullptr;
    int nd = 0;
    ssize shape[maxdims] = {};
    ssize stride[maxdims] = {};
    ssize step = 0;
};

layout layoutof(const py::array &a) {
    layout l;
    l.base = static_cast<const char *>(a.data());
    l.nd = static_cast<int>(a.ndim()) - 1;
    for (int d = 0; d < l.nd; ++d) {
        l.shape[d] = a.shape(d);
        l.stride[d] = a.strides(d);
    }
    l.step = a.strides(l.nd);
    return l;
}

// Walks the starts of the rows of a layout in C order, from a given row on.
class walker {
  public:
    walker(const layout &l, size_t row) : l_(l), p_(l.base) {
        for (int d = l.nd - 1; d >= 0; --d) {
            auto s = static_cast<size_t>(l.shape[d]);
            at_[d] = static_cast<ssize>(row % s);
            row /= s;
            p_ += at_[d] * l.stride[d];
        }
    }
    const char *row() const { return p_; }
    void next() {
        for (int d = l_.nd - 1; d >= 0; --d) {
            p_ += l_.stride[d];
            if (++at_[d] < l_.shape[d]) return;
            p_ -= l_.stride[d] * l_.shape[d];
            at_[d] = 0;
        }
    }

  private:
    const layout &l_;
    const char *p_;
    ssize at_[maxdims] = {};
};

// True when one of the n records at t has a NaN key.
template <size_t n>
bool hasnan(const datarec *t) {
    __m128 u = _mm_setzero_ps();
    for (size_t j = 0; j < n; j += 2) {
        __m128 x = _mm_loadu_ps(&t[j].v);  // [v, idx, v, idx]
        u = _mm_or_ps(u, _mm_cmpunord_ps(x, x));
    }
    return (_mm_movemask_ps(u) & 0x5) != 0;  // key lanes only
}

// Where a range of rows comes from: the keys and, if given, the indices.
// fast: both C-contiguous, so row r starts at element r * n.
struct source {
    layout keys;
    layout idx;
    bool hasidx = false;
    bool fast = false;
};

// Gathers m contiguous rows of keys (and indices, or the positions in the
// row) into records; the records of four keys are two unpacked vectors.
template <size_t n>
void gatherfast(datarec *buf, const float *k, const uint32_t *ix, size_t m) {
    const __m128i pos[3] = {_mm_setr_epi32(0, 1, 2, 3), _mm_setr_epi32(4, 5, 6, 7),
                            _mm_setr_epi32(8, 9, 10, 11)};
    auto *out = reinterpret_cast<float *>(buf);
    for (size_t r = 0; r < m; ++r, k += n, out += 2 * n) {
        for (size_t j = 0; j < n; j += 4) {
            __m128 kv = _mm_loadu_ps(k + j);
            __m128 iv = ix ? _mm_loadu_ps(reinterpret_cast<const float *>(ix + j))
                           : _mm_castsi128_ps(pos[j / 4]);
            _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(kv, iv));      // records j, j+1
            _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(kv, iv));  // records j+2, j+3
        }
        if (ix) ix += n;
    }
}

// Gathers m rows of any strides, walked from their first row on.
template <size_t n>
void gatherany(datarec *buf, walker &kw, walker *iw, const source &s, size_t m) {
    for (size_t r = 0; r < m; ++r, buf += n) {
        const char *k = kw.row();
        for (size_t j = 0; j < n; ++j) {
            std::memcpy(&buf[j].v, k + static_cast<ssize>(j) * s.keys.step, 4);
            buf[j].idx = static_cast<uint32_t>(j);
        }
        kw.next();
        if (iw) {
            const char *x = iw->row();
            for (size_t j = 0; j < n; ++j)
                std::memcpy(&buf[j].idx, x + static_cast<ssize>(j) * s.idx.step, 4);
            iw->next();
        }
    }
}

// Scatters c records into contiguous keys and indices: the keys are the even
// lanes of two record pairs, the indices the odd ones.
void scatter(const datarec *buf, float *k, uint32_t *ix, size_t c) {
    const auto *in = reinterpret_cast<const float *>(buf);
    auto *xo = reinterpret_cast<float *>(ix);
    for (size_t i = 0; i < c; i += 4, in += 8) {
        __m128 a = _mm_loadu_ps(in);      // records i, i+1
        __m128 b = _mm_loadu_ps(in + 4);  // records i+2, i+3
        _mm_storeu_ps(k + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(xo + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
}

// Sorts rows [r0, r1) of s into the contiguous outputs.  With stop set, a row
// holding a NaN key ends the work and is returned; otherwise returns r1.
template <size_t n>
size_t sortrange(const source &s, float *ok, uint32_t *oi, size_t r0, size_t r1, bool stop) {
    alignas(16) datarec buf[chunkrecs];
    // Whole vectors of tables for the widest path (eight), no tail per chunk.
    constexpr size_t rows = chunkrecs / n / 8 * 8;
    const float *fk = nullptr;
    const uint32_t *fi = nullptr;
    if (s.fast) {
        fk = reinterpret_cast<const float *>(s.keys.base) + r0 * n;
        if (s.hasidx) fi = reinterpret_cast<const uint32_t *>(s.idx.base) + r0 * n;
    }
    walker kw(s.keys, s.fast ? 0 : r0);
    walker iw(s.idx, s.fast || !s.hasidx ? 0 : r0);
    for (size_t r = r0; r < r1; r += rows) {
        const size_t m = std::min(rows, r1 - r);
        if (s.fast) {
            gatherfast<n>(buf, fk, fi, m);
            fk += m * n;
            if (fi) fi += m * n;
        } else {
            gatherany<n>(buf, kw, s.hasidx ? &iw : nullptr, s, m);
        }
        if (stop)
            for (size_t q = 0; q < m; ++q)
                if (hasnan<n>(buf + q * n)) return r + q;
        kern<n>::run(buf, m);
        scatter(buf, ok + r * n, oi + r * n, m * n);
    }
    return r1;
}

// Runs f(r0, r1) on rows split into contiguous ranges across up to `threads`
// threads (0: all cores), no fewer than minrows rows each, the first range on
// the calling thread.  f returns the first row of its range that it stopped
// at, or r1; returns the smallest of those, or rows.
template <class F>
size_t parallel(size_t rows, unsigned threads, size_t minrows, F f) {
    if (rows == 0) return 0;
    size_t t = threads ? threads : cores();
    t = std::max<size_t>(1, std::min(t, rows / std::max<size_t>(1, minrows)));
    auto lo = [&](size_t k) { return rows / t * k + std::min(k, rows % t); };
    std::vector<size_t> res(t);
    std::vector<std::thread> pool;
    pool.reserve(t);  // so that only starting a thread can fail below
    size_t started = 1;
    for (; started < t; ++started) {
        const size_t k = started;
        try {
            pool.emplace_back([&, k] { res[k] = f(lo(k), lo(k + 1)); });
        } catch (const std::system_error &) {
            break;  // no more threads to be had: the rest runs here
        }
    }
    res[0] = f(lo(0), lo(1));
    for (size_t k = started; k < t; ++k) res[k] = f(lo(k), lo(k + 1));
    for (auto &th : pool) th.join();
    for (size_t k = 0; k < t; ++k)
        if (res[k] < lo(k + 1)) return res[k];
    return rows;
}

// Rows of the array: the product of the leading axes.
size_t rowsof(const py::array &a) {
    size_t r = 1;
    for (ssize d = 0; d + 1 < a.ndim(); ++d) r *= static_cast<size_t>(a.shape(d));
    return r;
}

size_t rowlength(const py::array &a) {
    if (a.ndim() < 1) throw std::invalid_argument("keys must have at least one axis");
    auto n = static_cast<size_t>(a.shape(a.ndim() - 1));
    if (n != 4 && n != 8 && n != 12)
        throw std::invalid_argument("the last axis must be 4, 8 or 12");
    return n;
}

template <size_t n>
size_t sortall(const source &s, float *ok, uint32_t *oi, size_t rows, unsigned threads, bool stop) {
    return parallel(rows, threads, threadrecs / n,
                    [&](size_t r0, size_t r1) { return sortrange<n>(s, ok, oi, r0, r1, stop); });
}

// sort(keys, idx, keepnan, threads) -> (keys, idx, first row with a NaN or None)
py::tuple sortrows(const py::array &keys, const py::object &idx, bool keepnan, unsigned threads) {
    if (!py::isinstance<py::array_t<float>>(keys))
        throw py::type_error("keys must be a float32 array");
    const size_t n = rowlength(keys);
    source s;
    s.keys = layoutof(keys);
    s.hasidx = !idx.is_none();
    py::array ix;
    if (s.hasidx) {
        if (!py::isinstance<py::array_t<uint32_t>>(idx))
            throw py::type_error("idx must be a uint32 array");
        ix = py::reinterpret_borrow<py::array>(idx);
        if (ix.ndim() != keys.ndim() ||
            !std::equal(keys.shape(), keys.shape() + keys.ndim(), ix.shape()))
            throw std::invalid_argument("idx must have the shape of keys");
        s.idx = layoutof(ix);
    }
    const int cflag = py::array::c_style;
    s.fast = (keys.flags() & cflag) && (!s.hasidx || (ix.flags() & cflag));

    std::vector<ssize> shape(keys.shape(), keys.shape() + keys.ndim());
    py::array_t<float> ok(shape);
    py::array_t<uint32_t> oi(shape);
    const size_t rows = rowsof(keys);
    float *pk = ok.mutable_data();
    uint32_t *pi = oi.mutable_data();
    size_t bad = rows;
    {
        py::gil_scoped_release nogil;
        const bool stop = !keepnan;
        switch (n) {
        case 4: bad = sortall<4>(s, pk, pi, rows, threads, stop); break;
        case 8: bad = sortall<8>(s, pk, pi, rows, threads, stop); break;
        default: bad = sortall<12>(s, pk, pi, rows, threads, stop); break;
        }
    }
    py::object row = bad < rows ? py::object(py::int_(bad)) : py::object(py::none());
    return py::make_tuple(ok, oi, row);
}

template <size_t n>
size_t recordsall(datarec *t, size_t rows, unsigned threads, bool keepnan) {
    const size_t minrows = threadrecs / n;
    if (!keepnan) {
        const size_t bad = parallel(rows, threads, minrows, [&](size_t r0, size_t r1) {
            for (size_t r = r0; r < r1; ++r)
                if (hasnan<n>(t + r * n)) return r;
            return r1;
        });
        if (bad < rows) return bad;
    }
    parallel(rows, threads, minrows, [&](size_t r0, size_t r1) {
        kern<n>::run(t + r0 * n, r1 - r0);
        return r1;
    });
    return rows;
}

// sort_records(records, keepnan, threads) -> first row with a NaN (nothing
// sorted then) or None.  records: writable, C-contiguous, 8-byte items.
py::object sortrecords(const py::array &records, bool keepnan, unsigned threads) {
    if (records.itemsize() != 8 || !records.dtype().has_fields())
        throw py::type_error("records must have the dtype [('v', '<f4'), ('idx', '<u4')]");
    if (!(records.flags() & py::array::c_style) || !records.writeable())
        throw std::invalid_argument("records must be writable and C-contiguous");
    const size_t n = rowlength(records);
    const size_t rows = rowsof(records);
    auto *t = static_cast<datarec *>(py::array(records).mutable_data());
    size_t bad = rows;
    {
        py::gil_scoped_release nogil;
        switch (n) {
        case 4: bad = recordsall<4>(t, rows, threads, keepnan); break;
        case 8: bad = recordsall<8>(t, rows, threads, keepnan); break;
        default: bad = recordsall<12>(t, rows, threads, keepnan); break;
        }
    }
    return bad < rows ? py::object(py::int_(bad)) : py::object(py::none());
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C kernels of sortkernels on numpy arrays; use the sortkernels package.";
    m.attr("__version__") = SORTKERNELS_VERSION_STRING;
    m.def("target", [] { return std::string(sortkernels_target()); });
    m.def("sort", &sortrows, py::arg("keys"), py::arg("idx"), py::arg("keepnan"),
          py::arg("threads"));
    m.def("sort_records", &sortrecords, py::arg("records"), py::arg("keepnan"), py::arg("threads"));
}
