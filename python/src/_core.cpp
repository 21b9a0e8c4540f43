// The extension behind the sortkernels package: the rows of numpy arrays
// through the library's entry points, sortkernels_sort_arrays,
// sortkernels_sort and sortkernels_stable, and nothing else that depends on
// the CPU, so that it builds wherever the library builds.  The Python layer checks the
// arguments, moves the sorted axis last and words the errors; the checks
// here keep memory safe if _core is called directly.  The work runs with
// the GIL released, the rows split into contiguous ranges, one per thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "sortkernels.h"

namespace py = pybind11;

namespace {

using ssize = py::ssize_t;

// A thread takes at least this many keys (about 0.2 ms of work), so that
// starting it (about 0.07 ms on a virtual machine) costs less than its share.
constexpr size_t threadkeys = 131072;

// Rows that are C-contiguous go to the library this many keys at a time
// (64 KiB, in L2), each piece checked for NaNs as soon as it is sorted.
constexpr size_t piecekeys = 16384;

// Contiguous keys are looked at for NaNs this many at a time (4 KiB).
constexpr size_t lookkeys = 1024;

// Rows of other layouts are gathered into buffers on the thread's stack of
// this many keys (4 KiB of keys, 4 KiB of indices), sorted there and
// scattered out.
constexpr size_t bufkeys = 1024;

// Any number of axes numpy allows (32 before numpy 2, 64 from it).
constexpr int maxdims = 64;

// An array seen as rows along its last axis: the data, the shape and byte
// strides of the axes before it, and the byte stride within a row.
struct rows {
    char *base = nullptr;
    int nd = 0;
    ssize shape[maxdims] = {};
    ssize stride[maxdims] = {};
    ssize step = 0;
    bool contiguous = false;  // row r starts at element r * n
};

rows rowsof(const py::array &a) {
    if (a.ndim() < 1 || a.ndim() > maxdims) throw std::invalid_argument("bad number of axes");
    rows l;
    l.base = static_cast<char *>(const_cast<void *>(a.data()));
    l.nd = static_cast<int>(a.ndim()) - 1;
    for (int d = 0; d < l.nd; ++d) {
        l.shape[d] = a.shape(d);
        l.stride[d] = a.strides(d);
    }
    l.step = a.strides(l.nd);
    l.contiguous = (a.flags() & py::array::c_style) != 0;
    return l;
}

// Walks the starts of the rows in C order, from a given row on.
class walker {
  public:
    walker(const rows &l, size_t row) : l_(l), p_(l.base) {
        for (int d = l.nd - 1; d >= 0; --d) {
            const auto s = static_cast<size_t>(l.shape[d]);
            at_[d] = static_cast<ssize>(row % s);
            row /= s;
            p_ += at_[d] * l.stride[d];
        }
    }
    char *row() const { return p_; }
    void next() {
        for (int d = l_.nd - 1; d >= 0; --d) {
            p_ += l_.stride[d];
            if (++at_[d] < l_.shape[d]) return;
            p_ -= l_.stride[d] * l_.shape[d];
            at_[d] = 0;
        }
    }

  private:
    const rows &l_;
    char *p_;
    ssize at_[maxdims] = {};
};

// Whether m keys (floats, or the keys of records), as their bits, hold a
// NaN: exponent all ones and a nonzero fraction.  No early exit, so that the
// compiler vectorizes it with a signed compare, which SSE2 has: the bits
// without the sign are below 2^31.
template <class T>
bool hasnan(const T *k, size_t m) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "floats or records, the key first");
    int32_t any = 0;
    for (size_t i = 0; i < m; ++i) {
        uint32_t u;
        std::memcpy(&u, k + i, 4);
        any |= static_cast<int32_t>(static_cast<int32_t>(u & 0x7fffffffu) > 0x7f800000);
    }
    return any != 0;
}

// The first of rows [r0, r1) of n contiguous keys holding a NaN, or r1:
// many rows at a look, row by row only in the look that found one.
template <class T>
size_t firstnanrow(const T *k, size_t n, size_t r0, size_t r1) {
    const size_t look = std::max<size_t>(1, lookkeys / n);
    for (size_t r = r0; r < r1; r += look) {
        const size_t m = std::min(look, r1 - r);
        if (!hasnan(k + r * n, m * n)) continue;
        for (size_t q = r;; ++q)
            if (hasnan(k + q * n, n)) return q;
    }
    return r1;
}

// Copies m rows of n elements of 4 bytes (keys or indices, as their bits)
// between a walked layout and a contiguous buffer.
template <class T>
void gather(T *buf, walker &w, ssize step, size_t n, size_t m) {
    static_assert(sizeof(T) == 4, "keys and indices are 4 bytes");
    for (size_t r = 0; r < m; ++r, w.next()) {
        const char *p = w.row();
        for (size_t j = 0; j < n; ++j, p += step) std::memcpy(buf++, p, 4);
    }
}

template <class T>
void scatter(walker &w, ssize step, const T *buf, size_t n, size_t m) {
    for (size_t r = 0; r < m; ++r, w.next()) {
        char *p = w.row();
        for (size_t j = 0; j < n; ++j, p += step) std::memcpy(p, buf++, 4);
    }
}

// One sort: the keys, the indices (or none: positions), the outputs (each
// or none), all of the same shape; n keys a row.
struct job {
    rows keys, idx, keysout, idxout;
    bool hasidx = false, haskeysout = false, hasidxout = false;
    size_t n = 0, nrows = 0;
    unsigned flags = 0;
    bool contiguous() const {
        return keys.contiguous && (!hasidx || idx.contiguous) &&
               (!haskeysout || keysout.contiguous) && (!hasidxout || idxout.contiguous);
    }
};

const char *refused = "sortkernels_sort_arrays refused its arguments";

// The first row in [r0, r1) holding a NaN key, or r1.
size_t firstnan(const job &j, size_t r0, size_t r1) {
    if (j.keys.contiguous)
        return firstnanrow(reinterpret_cast<const float *>(j.keys.base), j.n, r0, r1);
    float buf[SORTKERNELS_MAXN];
    walker w(j.keys, r0);
    for (size_t r = r0; r < r1; ++r) {
        gather(buf, w, j.keys.step, j.n, 1);
        if (hasnan(buf, j.n)) return r;
    }
    return r1;
}

// Sorts rows [r0, r1).  With check set, a row holding a NaN key stops the
// work at its piece and is returned; otherwise returns r1.  The outputs are
// then the caller's to drop: a piece is checked once it is sorted, its keys
// read from cache, where a check before the sort would wait on memory that
// the sort reads while it computes.  A NaN stays in its row whether or not
// the row was sorted in place.
size_t sortrange(const job &j, size_t r0, size_t r1, bool check) {
    const size_t n = j.n;
    if (j.contiguous()) {
        const size_t piece = std::max<size_t>(1, piecekeys / n);
        const auto *k = reinterpret_cast<const float *>(j.keys.base);
        const auto *x = reinterpret_cast<const uint32_t *>(j.idx.base);
        auto *ko = reinterpret_cast<float *>(j.keysout.base);
        auto *xo = reinterpret_cast<uint32_t *>(j.idxout.base);
        for (size_t r = r0; r < r1; r += piece) {
            const size_t m = std::min(piece, r1 - r), at = r * n;
            if (sortkernels_sort_arrays(k + at, j.hasidx ? x + at : nullptr,
                                        j.haskeysout ? ko + at : nullptr,
                                        j.hasidxout ? xo + at : nullptr, n, m, j.flags) != 0)
                throw std::runtime_error(refused);
            if (check) {
                const size_t bad = firstnan(j, r, r + m);
                if (bad < r + m) return bad;
            }
        }
        return r1;
    }
    float kb[bufkeys];
    uint32_t xb[bufkeys];
    const size_t block = bufkeys / n;
    walker kw(j.keys, r0), xw(j.hasidx ? j.idx : j.keys, r0);
    walker kow(j.haskeysout ? j.keysout : j.keys, r0), xow(j.hasidxout ? j.idxout : j.keys, r0);
    for (size_t r = r0; r < r1; r += block) {
        const size_t m = std::min(block, r1 - r);
        gather(kb, kw, j.keys.step, n, m);
        if (check)
            for (size_t q = 0; q < m; ++q)
                if (hasnan(kb + q * n, n)) return r + q;
        if (j.hasidx) gather(xb, xw, j.idx.step, n, m);
        if (sortkernels_sort_arrays(kb, j.hasidx ? xb : nullptr, j.haskeysout ? kb : nullptr,
                                    j.hasidxout ? xb : nullptr, n, m, j.flags) != 0)
            throw std::runtime_error(refused);
        if (j.haskeysout) scatter(kow, j.keysout.step, kb, n, m);
        if (j.hasidxout) scatter(xow, j.idxout.step, xb, n, m);
    }
    return r1;
}

// Runs f(r0, r1) on rows split into contiguous ranges across up to threads
// threads, no fewer than minrows rows each, the first range on the calling
// thread.  f returns the first row of its range that it stopped at, or r1;
// returns the smallest of those, or rows.  An exception in any range is
// raised here, once every thread has finished.
template <class F>
size_t parallel(size_t rows, size_t threads, size_t minrows, F f) {
    if (rows == 0) return 0;
    size_t t = std::max<size_t>(1, std::min(threads, rows / std::max<size_t>(1, minrows)));
    auto lo = [&](size_t k) { return rows / t * k + std::min(k, rows % t); };
    std::vector<size_t> res(t);
    std::vector<std::exception_ptr> err(t);
    auto one = [&](size_t k) {
        try {
            res[k] = f(lo(k), lo(k + 1));
        } catch (...) {
            err[k] = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(t);  // so that only starting a thread can fail below
    size_t started = 1;
    for (; started < t; ++started) {
        try {
            pool.emplace_back(one, started);
        } catch (const std::system_error &) {
            break;  // no more threads to be had: the rest runs here
        }
    }
    one(0);
    for (size_t k = started; k < t; ++k) one(k);
    for (auto &th : pool) th.join();
    for (size_t k = 0; k < t; ++k)
        if (err[k]) std::rethrow_exception(err[k]);
    for (size_t k = 0; k < t; ++k)
        if (res[k] < lo(k + 1)) return res[k];
    return rows;
}

size_t leadrows(const py::array &a) {
    size_t r = 1;
    for (ssize d = 0; d + 1 < a.ndim(); ++d) r *= static_cast<size_t>(a.shape(d));
    return r;
}

bool sameshape(const py::array &a, const py::array &b) {
    return a.ndim() == b.ndim() && std::equal(a.shape(), a.shape() + a.ndim(), b.shape());
}

// The dtype is compared by numpy's equivalence, not by identity: an
// unpickled array, or one whose dtype carries metadata, has a dtype object of
// its own.  The other byte order is not equivalent, so it is refused.
template <class T>
void need(const py::array &a, const char *what, bool writable) {
    if (!py::isinstance<py::array>(a) || !a.dtype().equal(py::dtype::of<T>()))
        throw py::type_error(std::string(what) + " has the wrong dtype");
    if (writable && !a.writeable())
        throw std::invalid_argument(std::string(what) + " is read-only");
}

// sort(keys, idx, keys_out, idx_out, descending, check, prescan, threads)
//   -> first row holding a NaN, or None.
// All arrays have the sorted axis last; idx and the outputs may be None.
// check: stop at a NaN key; prescan: look for one in the whole array before
// anything is written (for outputs the caller owns).
py::object sortrows(const py::array &keys, const py::object &idx, const py::object &keysout,
                    const py::object &idxout, bool descending, bool check, bool prescan,
                    size_t threads) {
    need<float>(keys, "keys", false);
    job j;
    j.keys = rowsof(keys);
    j.n = static_cast<size_t>(keys.shape(keys.ndim() - 1));
    j.nrows = leadrows(keys);
    j.flags = descending ? 0u : SORTKERNELS_ASCENDING;
    auto take = [&](const py::object &o, rows &l, bool &has, const char *what, bool isidx,
                    bool out) {
        if (o.is_none()) return;
        const auto a = py::reinterpret_borrow<py::array>(o);
        isidx ? need<uint32_t>(a, what, out) : need<float>(a, what, out);
        if (!sameshape(a, keys)) throw std::invalid_argument(std::string(what) + ": bad shape");
        l = rowsof(a);
        has = true;
    };
    take(idx, j.idx, j.hasidx, "idx", true, false);
    take(keysout, j.keysout, j.haskeysout, "keys_out", false, true);
    take(idxout, j.idxout, j.hasidxout, "idx_out", true, true);
    if (!j.haskeysout && !j.hasidxout) throw std::invalid_argument("no output");
    if (j.n > SORTKERNELS_MAXN) throw std::invalid_argument("rows longer than SORTKERNELS_MAXN");
    if (j.n == 0 || j.nrows == 0) return py::none();

    const size_t minrows = threadkeys / j.n;
    size_t bad = j.nrows;
    {
        py::gil_scoped_release nogil;
        if (check && prescan)
            bad = parallel(j.nrows, threads, minrows,
                           [&](size_t r0, size_t r1) { return firstnan(j, r0, r1); });
        if (bad == j.nrows)
            bad = parallel(j.nrows, threads, minrows, [&](size_t r0, size_t r1) {
                return sortrange(j, r0, r1, check && !prescan);
            });
    }
    return bad < j.nrows ? py::object(py::int_(bad)) : py::object(py::none());
}

// sort_records(records, descending, check, threads) -> first row holding a
// NaN (nothing sorted then) or None.  records: writable, C-contiguous,
// 8-byte items, the sorted axis last.
py::object sortrecords(const py::array &records, bool descending, bool check, size_t threads) {
    if (records.itemsize() != 8 || !records.dtype().has_fields())
        throw py::type_error("records must have the dtype of the C datarec");
    if (!(records.flags() & py::array::c_style) || !records.writeable())
        throw std::invalid_argument("records must be writable and C-contiguous");
    if (records.ndim() < 1) throw std::invalid_argument("records must have an axis");
    const auto n = static_cast<size_t>(records.shape(records.ndim() - 1));
    if (n > SORTKERNELS_MAXN) throw std::invalid_argument("rows longer than SORTKERNELS_MAXN");
    const size_t nrows = leadrows(records);
    if (n == 0 || nrows == 0) return py::none();
    auto *t = static_cast<datarec *>(py::array(records).mutable_data());
    const size_t minrows = threadkeys / n, piece = std::max<size_t>(1, piecekeys / n);
    size_t bad = nrows;
    {
        py::gil_scoped_release nogil;
        if (check)
            bad = parallel(nrows, threads, minrows,
                           [&](size_t r0, size_t r1) { return firstnanrow(t, n, r0, r1); });
        if (bad == nrows)
            parallel(nrows, threads, minrows, [&](size_t r0, size_t r1) {
                for (size_t r = r0; r < r1; r += piece) {
                    const size_t m = std::min(piece, r1 - r);
                    if (sortkernels_sort(t + r * n, n, m) != 0) throw std::runtime_error(refused);
                    if (!descending)
                        for (size_t q = r; q < r + m; ++q) std::reverse(t + q * n, t + q * n + n);
                }
                return r1;
            });
    }
    return bad < nrows ? py::object(py::int_(bad)) : py::object(py::none());
}

// The stable order: any of eight key types, positions of any integer type,
// and an array of any item size moved by the positions.

// Rows of the stable order go to the library in blocks of at most this many
// rows, through buffers (at n = 32, 128 KiB of keys of 8 bytes, 64 KiB of
// positions) wherever an array is not C-contiguous.  A call of the library
// costs about 0.6 us besides its rows: 512 keys a call took 1.4 times the
// time of one call on all the rows at n = 16; 512 rows a call take about
// 1.1 times at n = 4, no more at 16 and 32.  A block is rows, not keys, so
// that 700 rows are more than one block at every n.  The buffers are on the
// heap, one set a thread: the library's stable sort of 8-byte keys takes
// the most of a small thread stack itself.
constexpr size_t stableblock = 512;

// The key type of sortkernels_stable that a dtype is, or 0.
int keytype(const py::dtype &d) {
    if (d.equal(py::dtype::of<float>())) return SORTKERNELS_F32;
    if (d.equal(py::dtype::of<double>())) return SORTKERNELS_F64;
    if (d.equal(py::dtype::of<int16_t>())) return SORTKERNELS_I16;
    if (d.equal(py::dtype::of<uint16_t>())) return SORTKERNELS_U16;
    if (d.equal(py::dtype::of<int32_t>())) return SORTKERNELS_I32;
    if (d.equal(py::dtype::of<uint32_t>())) return SORTKERNELS_U32;
    if (d.equal(py::dtype::of<int64_t>())) return SORTKERNELS_I64;
    if (d.equal(py::dtype::of<uint64_t>())) return SORTKERNELS_U64;
    return 0;
}

// Whether a dtype is an integer of this machine's byte order, which
// positions (0 .. 31) are written into.
bool isposition(const py::dtype &d) {
    return d.equal(py::dtype::of<int8_t>()) || d.equal(py::dtype::of<uint8_t>()) ||
           d.equal(py::dtype::of<int16_t>()) || d.equal(py::dtype::of<uint16_t>()) ||
           d.equal(py::dtype::of<int32_t>()) || d.equal(py::dtype::of<uint32_t>()) ||
           d.equal(py::dtype::of<int64_t>()) || d.equal(py::dtype::of<uint64_t>());
}

// Calls f with the item size s: a constant for the common sizes, so that
// each element's copy is one move, and the size itself otherwise.
template <class F>
void bysize(size_t s, F f) {
    switch (s) {
    case 1: return f(std::integral_constant<size_t, 1>());
    case 2: return f(std::integral_constant<size_t, 2>());
    case 4: return f(std::integral_constant<size_t, 4>());
    case 8: return f(std::integral_constant<size_t, 8>());
    case 16: return f(std::integral_constant<size_t, 16>());
    default: return f(s);
    }
}

// Copies m rows of n elements of s bytes between a walked layout and a
// contiguous buffer.
template <class S>
void gatherbytes(char *buf, walker &w, ssize step, size_t n, size_t m, S s) {
    for (size_t r = 0; r < m; ++r, w.next()) {
        const char *p = w.row();
        for (size_t j = 0; j < n; ++j, p += step, buf += s) std::memcpy(buf, p, s);
    }
}

template <class S>
void scatterbytes(walker &w, ssize step, const char *buf, size_t n, size_t m, S s) {
    for (size_t r = 0; r < m; ++r, w.next()) {
        char *p = w.row();
        for (size_t j = 0; j < n; ++j, p += step, buf += s) std::memcpy(p, buf, s);
    }
}

// Writes m rows of n positions into a walked layout of integers of P.
template <class P>
void putpositions(walker &w, ssize step, const uint32_t *pos, size_t n, size_t m) {
    for (size_t r = 0; r < m; ++r, w.next()) {
        char *p = w.row();
        for (size_t j = 0; j < n; ++j, p += step) {
            const auto v = static_cast<P>(*pos++);
            std::memcpy(p, &v, sizeof v);
        }
    }
}

// One stable sort: the keys, the outputs (each or none), and an array moved
// by the positions, all of the same shape; n keys a row.
struct stablejob {
    rows keys, keysout, posout, idx, idxout;
    bool haskeysout = false, hasposout = false, hasidx = false;
    int type = 0;
    size_t keysize = 0, possize = 0, idxsize = 0, n = 0, nrows = 0;
    unsigned flags = 0;
};

// Moves m rows of idx into idx_out, element j of a row taking the element
// at pos[j] of the same row.  In place, a row is copied into row first.
// Rows that are C-contiguous in both are found from the first row's number
// r, element t of a row s bytes after element t - 1, so that each element
// is one load and one store; other layouts are walked.
template <class S>
void moverows(const stablejob &j, walker &xw, walker &xow, const uint32_t *pos, size_t r, size_t m,
              char *row, S s) {
    const size_t n = j.n;
    const bool inplace = j.idx.base == j.idxout.base && j.idx.step == j.idxout.step;
    if (j.idx.contiguous && j.idxout.contiguous) {
        const size_t bytes = n * s;
        const char *in = j.idx.base + r * bytes;
        char *out = j.idxout.base + r * bytes;
        for (size_t q = 0; q < m; ++q, in += bytes, out += bytes, pos += n) {
            const char *from = in;
            if (inplace) {
                std::memcpy(row, in, bytes);
                from = row;
            }
            for (size_t t = 0; t < n; ++t) std::memcpy(out + t * s, from + pos[t] * s, s);
        }
        return;
    }
    for (size_t q = 0; q < m; ++q, xw.next(), xow.next(), pos += n) {
        const char *in = xw.row();
        ssize step = j.idx.step;
        if (inplace) {
            for (size_t t = 0; t < n; ++t) std::memcpy(row + t * s, in + t * step, s);
            in = row;
            step = static_cast<ssize>(s);
        }
        char *out = xow.row();
        for (size_t t = 0; t < n; ++t, out += j.idxout.step)
            std::memcpy(out, in + static_cast<ssize>(pos[t]) * step, s);
    }
}

// Sorts rows [r0, r1) in the stable order.  Contiguous keys and outputs are
// handed to the library where they lie; the others pass through the
// buffers.  Positions go straight into pos_out when it is contiguous, of 4
// or 8 bytes, and nothing else needs them; otherwise they go into pb, from
// which pos_out is written (converted to its size) and idx is moved.
size_t stablerange(const stablejob &j, size_t r0, size_t r1) {
    const size_t n = j.n, block = stableblock;
    std::vector<uint64_t> keybuf(block * n);
    std::vector<uint32_t> posbuf(block * n);
    std::vector<char> row(j.hasidx ? n * j.idxsize : 0);
    uint32_t *const pb = posbuf.data();
    const bool posdirect =
        j.hasposout && !j.hasidx && j.posout.contiguous && (j.possize == 4 || j.possize == 8);
    const unsigned flags = j.flags | (posdirect && j.possize == 8 ? SORTKERNELS_POS64 : 0u);
    walker kw(j.keys, r0), kow(j.haskeysout ? j.keysout : j.keys, r0);
    walker pw(j.hasposout ? j.posout : j.keys, r0);
    walker xw(j.hasidx ? j.idx : j.keys, r0), xow(j.hasidx ? j.idxout : j.keys, r0);
    auto *kbuf = reinterpret_cast<char *>(keybuf.data());
    for (size_t r = r0; r < r1; r += block) {
        const size_t m = std::min(block, r1 - r), at = r * n;
        const char *kin = j.keys.base + at * j.keysize;
        if (!j.keys.contiguous) {
            bysize(j.keysize, [&](auto s) { gatherbytes(kbuf, kw, j.keys.step, n, m, s); });
            kin = kbuf;
        }
        char *kout = nullptr;
        if (j.haskeysout) kout = j.keysout.contiguous ? j.keysout.base + at * j.keysize : kbuf;
        void *pout = nullptr;
        if (posdirect)
            pout = j.posout.base + at * j.possize;
        else if (j.hasposout || j.hasidx)
            pout = pb;
        if (sortkernels_stable(j.type, kin, kout, pout, n, m, flags) != 0)
            throw std::runtime_error("sortkernels_stable refused its arguments");
        if (kout == kbuf)
            bysize(j.keysize, [&](auto s) { scatterbytes(kow, j.keysout.step, kbuf, n, m, s); });
        if (pout != pb) continue;
        if (j.hasposout) {
            switch (j.possize) {
            case 1: putpositions<uint8_t>(pw, j.posout.step, pb, n, m); break;
            case 2: putpositions<uint16_t>(pw, j.posout.step, pb, n, m); break;
            case 4: putpositions<uint32_t>(pw, j.posout.step, pb, n, m); break;
            default: putpositions<uint64_t>(pw, j.posout.step, pb, n, m); break;
            }
        }
        if (j.hasidx && j.idxsize != 0)
            bysize(j.idxsize, [&](auto s) { moverows(j, xw, xow, pb, r, m, row.data(), s); });
    }
    return r1;
}

// stable(keys, keys_out, pos_out, idx, idx_out, descending, threads).
// All arrays have the sorted axis last; each but keys may be None, idx and
// idx_out both or neither.  keys and keys_out: one of the eight key types;
// pos_out: an integer dtype; idx and idx_out: one dtype, of any item size,
// holding no Python objects.
void stablerows(const py::array &keys, const py::object &keysout, const py::object &posout,
                const py::object &idx, const py::object &idxout, bool descending, size_t threads) {
    stablejob j;
    j.type = keytype(keys.dtype());
    if (j.type == 0) throw py::type_error("keys has the wrong dtype");
    j.keys = rowsof(keys);
    j.keysize = static_cast<size_t>(keys.itemsize());
    j.n = static_cast<size_t>(keys.shape(keys.ndim() - 1));
    j.nrows = leadrows(keys);
    j.flags = descending ? 0u : SORTKERNELS_ASCENDING;
    auto take = [&](const py::object &o, rows &l, const char *what, bool out) -> py::array {
        if (!py::isinstance<py::array>(o))
            throw py::type_error(std::string(what) + " is not an array");
        const auto a = py::reinterpret_borrow<py::array>(o);
        if (!sameshape(a, keys)) throw std::invalid_argument(std::string(what) + ": bad shape");
        if (out && !a.writeable()) throw std::invalid_argument(std::string(what) + " is read-only");
        l = rowsof(a);
        return a;
    };
    if (!keysout.is_none()) {
        const auto a = take(keysout, j.keysout, "keys_out", true);
        if (keytype(a.dtype()) != j.type) throw py::type_error("keys_out has the wrong dtype");
        j.haskeysout = true;
    }
    if (!posout.is_none()) {
        const auto a = take(posout, j.posout, "pos_out", true);
        if (!isposition(a.dtype())) throw py::type_error("pos_out has the wrong dtype");
        j.possize = static_cast<size_t>(a.itemsize());
        j.hasposout = true;
    }
    if (idx.is_none() != idxout.is_none())
        throw std::invalid_argument("idx and idx_out go together");
    if (!idx.is_none()) {
        const auto a = take(idx, j.idx, "idx", false), b = take(idxout, j.idxout, "idx_out", true);
        if (!a.dtype().equal(b.dtype()) || a.itemsize() != b.itemsize())
            throw py::type_error("idx_out has another dtype than idx");
        if (py::getattr(a.dtype(), "hasobject").cast<bool>())
            throw py::type_error("idx holds Python objects, which are not moved as bytes");
        j.idxsize = static_cast<size_t>(a.itemsize());
        j.hasidx = true;
    }
    if (!j.haskeysout && !j.hasposout && !j.hasidx) throw std::invalid_argument("no output");
    if (j.n > SORTKERNELS_MAXN) throw std::invalid_argument("rows longer than SORTKERNELS_MAXN");
    if (j.n == 0 || j.nrows == 0) return;
    py::gil_scoped_release nogil;
    parallel(j.nrows, threads, threadkeys / j.n,
             [&](size_t r0, size_t r1) { return stablerange(j, r0, r1); });
}

// The stable order on the segments of one flat array: segments(keys,
// offsets, keys_out, pos_out, values, values_out, descending, threads),
// through sortkernels_segments.  Every array 1-D and C-contiguous, each but
// keys and offsets may be None, values and values_out both or neither.
// keys and keys_out: one of the eight key types; offsets: integers of 4 or
// 8 bytes (the library checks them, as unsigned); pos_out: integers of 4 or
// 8 bytes; values and values_out: one item size.  Each thread sorts a range
// of the segments, writing the keys of its own segments alone.
void segmentsort(const py::array &keys, const py::array &offsets, const py::object &keysout,
                 const py::object &posout, const py::object &values, const py::object &valuesout,
                 bool descending, size_t threads) {
    const int type = keytype(keys.dtype());
    if (type == 0) throw py::type_error("keys has the wrong dtype");
    auto flat = [](const py::array &a, const char *what, bool out) {
        if (a.ndim() != 1 || !(a.flags() & py::array::c_style))
            throw std::invalid_argument(std::string(what) + " must be 1-D and C-contiguous");
        if (out && !a.writeable()) throw std::invalid_argument(std::string(what) + " is read-only");
        return a;
    };
    const size_t len = static_cast<size_t>(flat(keys, "keys", false).shape(0));
    const char kind = flat(offsets, "offsets", false).dtype().kind();
    if ((kind != 'i' && kind != 'u') || (offsets.itemsize() != 4 && offsets.itemsize() != 8))
        throw py::type_error("offsets must hold integers of 4 or 8 bytes");
    if (offsets.shape(0) < 1) throw std::invalid_argument("offsets must hold at least one offset");
    const size_t nseg = static_cast<size_t>(offsets.shape(0)) - 1;
    unsigned flags = (descending ? 0u : SORTKERNELS_ASCENDING) |
                     (offsets.itemsize() == 8 ? SORTKERNELS_OFFSETS64 : 0u);
    auto take = [&](const py::object &o, const char *what, bool out) -> py::array {
        if (o.is_none()) return py::array();
        if (!py::isinstance<py::array>(o))
            throw py::type_error(std::string(what) + " is not an array");
        const auto a = flat(py::reinterpret_borrow<py::array>(o), what, out);
        if (static_cast<size_t>(a.shape(0)) != len)
            throw std::invalid_argument(std::string(what) + ": bad length");
        return a;
    };
    py::array ko = take(keysout, "keys_out", true), po = take(posout, "pos_out", true);
    py::array v = take(values, "values", false), vo = take(valuesout, "values_out", true);
    const bool hk = !keysout.is_none(), hp = !posout.is_none();
    const bool hv = !values.is_none(), hvo = !valuesout.is_none();
    if (hk && keytype(ko.dtype()) != type) throw py::type_error("keys_out has the wrong dtype");
    if (hp) {
        if (!isposition(po.dtype()) || (po.itemsize() != 4 && po.itemsize() != 8))
            throw py::type_error("pos_out must hold integers of 4 or 8 bytes");
        if (po.itemsize() == 8) flags |= SORTKERNELS_POS64;
    }
    if (hv != hvo) throw std::invalid_argument("values and values_out go together");
    if (hv && (!v.dtype().equal(vo.dtype()) || v.itemsize() == 0 ||
               py::getattr(v.dtype(), "hasobject").cast<bool>()))
        throw py::type_error("values and values_out must have one dtype, holding no objects");
    if (!hk && !hp && !hv) throw std::invalid_argument("no output");
    void *kout = hk ? ko.mutable_data() : nullptr, *pout = hp ? po.mutable_data() : nullptr;
    void *vout = hv ? vo.mutable_data() : nullptr;
    const void *vin = hv ? v.data() : nullptr;
    const size_t vsize = hv ? static_cast<size_t>(v.itemsize()) : 0;
    const auto *offs = static_cast<const char *>(offsets.data());
    const size_t osize = static_cast<size_t>(offsets.itemsize());
    py::gil_scoped_release nogil;
    // As many threads as there are threadkeys keys, by count of segments.
    const size_t most = std::max<size_t>(1, len / threadkeys);
    parallel(nseg, threads, std::max<size_t>(1, nseg / most), [&](size_t s0, size_t s1) {
        const int e = sortkernels_segments(type, keys.data(), kout, pout, vin, vout, vsize, len,
                                           offs + s0 * osize, s1 - s0, flags);
        if (e == SORTKERNELS_ENOMEM) throw std::bad_alloc();
        if (e != 0) throw std::invalid_argument("sortkernels_segments refused its arguments");
        return s1;
    });
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The C library of sortkernels on numpy arrays; use the sortkernels package.";
    m.attr("__version__") = SORTKERNELS_VERSION_STRING;
    m.attr("MAXN") = SORTKERNELS_MAXN;
    m.def("target", [] { return std::string(sortkernels_target()); });
    m.def("sort", &sortrows, py::arg("keys"), py::arg("idx"), py::arg("keys_out"),
          py::arg("idx_out"), py::arg("descending"), py::arg("check"), py::arg("prescan"),
          py::arg("threads"));
    m.def("stable", &stablerows, py::arg("keys"), py::arg("keys_out"), py::arg("pos_out"),
          py::arg("idx"), py::arg("idx_out"), py::arg("descending"), py::arg("threads"));
    m.def("segments", &segmentsort, py::arg("keys"), py::arg("offsets"), py::arg("keys_out"),
          py::arg("pos_out"), py::arg("values"), py::arg("values_out"), py::arg("descending"),
          py::arg("threads"));
    m.def("sort_records", &sortrecords, py::arg("records"), py::arg("descending"), py::arg("check"),
          py::arg("threads"));
}
