// sortkernels_stable, and every path behind it that this CPU runs, against a
// scalar model of the stable order written from the header: std::stable_sort
// of each row's positions, the keys read by memcpy and compared by value, NaN
// after every other key in both orders.  Every key type, every length 0 ..
// 32, counts that leave every tail of every path's block, both orders, both
// widths of position, either output alone or both, in place, each array at
// its own byte offset between sentinel bytes; every 0-1 row of up to 12 keys
// in one call; arrays against guard pages; the floating-point state; and the
// input it refuses, touching nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <ostream>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "fpcontrol.h"
#include "guard.h"
#include "paths.h"
#include "sortkernels.h"
#include "stable/long.h"

namespace {

using u8 = unsigned char;
using u64 = std::uint64_t;

#ifdef SORTKERNELS_LONG_TESTS
constexpr bool longrun = true;
#else
constexpr bool longrun = false;
#endif

// A key of w bytes (2, 4 or 8), the low bits of b, in the machine's own
// byte order; and back.
void putkey(std::size_t w, u64 b, u8 *at) {
    if (w == 2) {
        const std::uint16_t k = static_cast<std::uint16_t>(b);
        std::memcpy(at, &k, sizeof k);
    } else if (w == 4) {
        const std::uint32_t k = static_cast<std::uint32_t>(b);
        std::memcpy(at, &k, sizeof k);
    } else {
        std::memcpy(at, &b, sizeof b);
    }
}

u64 getkey(std::size_t w, const u8 *at) {
    if (w == 2) {
        std::uint16_t k;
        std::memcpy(&k, at, sizeof k);
        return k;
    }
    if (w == 4) {
        std::uint32_t k;
        std::memcpy(&k, at, sizeof k);
        return k;
    }
    u64 k;
    std::memcpy(&k, at, sizeof k);
    return k;
}

// Whether x is a NaN, by its bits: the exponent all ones, the fraction not
// zero.
template <class T>
bool isnan(const T &x) {
    if constexpr (std::is_same_v<T, float>) {
        std::uint32_t b;
        std::memcpy(&b, &x, sizeof b);
        return (b & 0x7fffffffu) > 0x7f800000u;
    } else if constexpr (std::is_same_v<T, double>) {
        u64 b;
        std::memcpy(&b, &x, sizeof b);
        return (b & 0x7fffffffffffffffu) > 0x7ff0000000000000u;
    } else {
        return false;
    }
}

// The model: the positions of the n keys of type T at row, in the stable
// order.  Keys compare by value (so -0.0 and +0.0 are equal), NaNs after all
// others and equal among themselves, ties by position.
template <class T>
void stableorder(const u8 *row, std::size_t n, bool ascending, std::size_t *pos) {
    std::vector<T> v(n);
    if (n) std::memcpy(v.data(), row, n * sizeof(T));
    std::iota(pos, pos + n, std::size_t{0});
    std::stable_sort(pos, pos + n, [&](std::size_t a, std::size_t b) {
        const bool na = isnan(v[a]), nb = isnan(v[b]);
        if (na || nb) return !na && nb;
        return ascending ? v[a] < v[b] : v[b] < v[a];
    });
}

struct keytype {
    const char *name;
    std::size_t width;  // bytes
    void (*order)(const u8 *row, std::size_t n, bool ascending, std::size_t *pos);
    int code;
    char kind;  // 'f' floating point, 's' signed, 'u' unsigned integer
};

const keytype types[] = {
    {"f32", 4, stableorder<float>, SORTKERNELS_F32, 'f'},
    {"f64", 8, stableorder<double>, SORTKERNELS_F64, 'f'},
    {"i16", 2, stableorder<std::int16_t>, SORTKERNELS_I16, 's'},
    {"u16", 2, stableorder<std::uint16_t>, SORTKERNELS_U16, 'u'},
    {"i32", 4, stableorder<std::int32_t>, SORTKERNELS_I32, 's'},
    {"u32", 4, stableorder<std::uint32_t>, SORTKERNELS_U32, 'u'},
    {"i64", 8, stableorder<std::int64_t>, SORTKERNELS_I64, 's'},
    {"u64", 8, stableorder<std::uint64_t>, SORTKERNELS_U64, 'u'},
};

// The bits of a type's keys.
struct layout {
    u64 all, sign;  // every bit of the key; its top bit
    u64 exp, frac;  // floating point: the exponent and fraction fields
    u64 one;        // 1 (1.0 for floating point)
};

layout layoutof(const keytype &t) {
    const unsigned bits = static_cast<unsigned>(8 * t.width);
    const u64 all = bits == 64 ? ~u64{0} : (u64{1} << bits) - 1, sign = u64{1} << (bits - 1);
    if (t.kind != 'f') return {all, sign, 0, 0, 1};
    const unsigned fracbits = t.width == 4 ? 23 : 52;
    const u64 frac = (u64{1} << fracbits) - 1, exp = all & ~sign & ~frac;
    return {all, sign, exp, frac, t.width == 4 ? u64{0x3f800000} : u64{0x3ff0000000000000}};
}

// The bits of the key k of type t, k a small integer.
u64 small(const keytype &t, int k) {
    if (t.kind != 'f') return static_cast<u64>(static_cast<std::int64_t>(k)) & layoutof(t).all;
    if (t.width == 4) {
        const float f = static_cast<float>(k);
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    }
    const double d = k;
    u64 b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Key bit patterns that try the order of each type: for floating point NaNs
// of both signs, quiet and signalling, of any payload, signed zeros,
// denormals, infinities and the ends of the normal range; for integers the
// extremes and the values around zero and around the sign bit; any bits;
// and ties, most often in bulk.  Row by row, as keysource does for records.
class keygen {
  public:
    keygen(const keytype &t, u64 seed) : t_(t), l_(layoutof(t)), g_(seed) {}

    u64 any() { return g_() & l_.all; }

    void newrow() {
        for (u64 &p : palette_) p = pick();
        mode_ = static_cast<unsigned>(g_() % 3);
    }

    u64 key() {
        if (mode_ == 0 || g_() % 4 == 0) return palette_[g_() % 3];
        return mode_ == 1 ? pick() : any();
    }

    u64 pick() {
        const u64 s = g_() % 2 ? l_.sign : 0;
        if (t_.kind == 'f') {
            const u64 payload = 1 + any() % l_.frac;  // not zero
            // clang-format off
            const u64 special[] = {
                0,           l_.sign,                               // signed zeros
                l_.exp,      l_.exp | l_.sign,                      // infinities
                l_.exp | (l_.frac + 1) / 2,                         // quiet NaNs
                l_.exp | l_.sign | (l_.frac + 1) / 2,
                l_.exp | 1,  l_.exp | l_.sign | 1,                  // signalling NaNs
                1,           l_.frac,     l_.sign | 1,              // denormals
                l_.frac + 1, l_.exp - 1,  l_.sign | (l_.exp - 1),   // ends of the normal range
                l_.one,      l_.one | l_.sign,
            };
            // clang-format on
            switch (g_() % 6) {
            case 0: return special[g_() % (sizeof special / sizeof *special)];
            case 1: return s | (any() & l_.frac);  // a denormal or zero
            case 2: return s | l_.exp | payload;   // a NaN
            case 3: return small(t_, static_cast<int>(g_() % 17) - 8);
            default: return any();
            }
        }
        const u64 special[] = {0,       1,           l_.all,      l_.all - 1,
                               l_.sign, l_.sign + 1, l_.sign - 1, l_.sign - 2};
        switch (g_() % 5) {
        case 0: return special[g_() % (sizeof special / sizeof *special)];
        case 1: return (l_.sign + g_() % 9 - 4) & l_.all;  // around the sign bit
        case 2: return small(t_, static_cast<int>(g_() % 17) - 8);
        default: return any();
        }
    }

  private:
    const keytype &t_;
    layout l_;
    std::mt19937_64 g_;
    u64 palette_[3] = {};
    unsigned mode_ = 0;
};

// count rows of n keys of t, each row drawn anew, as bytes.
std::vector<u8> randomrows(const keytype &t, std::size_t n, std::size_t count, u64 seed) {
    keygen src(t, seed);
    std::vector<u8> k(n * count * t.width);
    for (std::size_t r = 0; r < count; ++r) {
        src.newrow();
        for (std::size_t j = 0; j < n; ++j) putkey(t.width, src.key(), &k[(r * n + j) * t.width]);
    }
    return k;
}

// How a call is made: the outputs it asks for, keys_out == keys or not, and
// its flags.
struct form {
    bool keys, pos, inplace;
    unsigned flags;
};

std::vector<form> allforms() {
    std::vector<form> f;
    for (const unsigned flags :
         {0u, SORTKERNELS_ASCENDING, SORTKERNELS_POS64, SORTKERNELS_ASCENDING | SORTKERNELS_POS64})
        for (const form o :
             {form{true, true, false, 0}, form{true, false, false, 0}, form{false, true, false, 0},
              form{true, true, true, 0}, form{true, false, true, 0}})
            f.push_back({o.keys, o.pos, o.inplace, flags});
    return f;
}
const std::vector<form> forms = allforms();

std::string describe(const form &f) {
    std::string s = f.keys && f.pos ? "keys and positions"
                    : f.keys        ? "keys alone"
                                    : "positions alone";
    if (f.inplace) s += ", in place";
    s += (f.flags & SORTKERNELS_ASCENDING) ? ", ascending" : ", descending";
    s += (f.flags & SORTKERNELS_POS64) ? ", 64-bit positions" : ", 32-bit positions";
    return s;
}

// Bytes at a chosen offset past a 64-byte boundary, between sentinel bytes,
// each of its own value.  changed() names the first sentinel byte that
// differs from how it was made, or is empty.
class area {
  public:
    static constexpr std::size_t side = 32;

    area(std::size_t len, std::size_t off, u8 fill) : len_(len), mem_(2 * side + len + 128) {
        base_ = mem_.data() + (64 - reinterpret_cast<std::uintptr_t>(mem_.data()) % 64) + off;
        for (std::size_t j = 0; j < side; ++j) {
            base_[j] = static_cast<u8>(0xc0 + j);
            base_[side + len + j] = static_cast<u8>(0x40 + j);
        }
        std::memset(at(), fill, len);
    }

    u8 *at() { return base_ + side; }
    void put(const std::vector<u8> &b) {
        if (len_) std::memcpy(at(), b.data(), len_);
    }
    std::vector<u8> bytes() const { return {base_ + side, base_ + side + len_}; }

    std::string changed() const {
        for (std::size_t j = 0; j < side; ++j) {
            if (base_[side - 1 - j] != static_cast<u8>(0xc0 + side - 1 - j))
                return "byte " + std::to_string(j + 1) + " before the array changed";
            if (base_[side + len_ + j] != static_cast<u8>(0x40 + j))
                return "byte " + std::to_string(j) + " after the array changed";
        }
        return "";
    }

  private:
    std::size_t len_;
    std::vector<u8> mem_;
    u8 *base_;
};

// Row r of the keys as their bits, in hex.
std::string showrow(const keytype &t, const u8 *keys, std::size_t n, std::size_t r) {
    std::string s;
    for (std::size_t j = 0; j < n; ++j) {
        const u64 k = getkey(t.width, &keys[(r * n + j) * t.width]);
        s += ' ';
        for (std::size_t d = 2 * t.width; d-- > 0;) s += "0123456789abcdef"[k >> (4 * d) & 15];
    }
    return s;
}

std::string showpos(const std::vector<u64> &p, std::size_t n, std::size_t r) {
    std::string s;
    for (std::size_t j = 0; j < n; ++j) s += " " + std::to_string(p[r * n + j]);
    return s;
}

// What the model makes of count rows of n keys: each row's positions and
// the keys in that order.
struct sorted {
    std::vector<u64> pos;
    std::vector<u8> keys;
};

sorted model(const keytype &t, const std::vector<u8> &in, std::size_t n, std::size_t count,
             bool ascending) {
    sorted s{std::vector<u64>(n * count), std::vector<u8>(in.size())};
    std::vector<std::size_t> p(n);
    for (std::size_t r = 0; r < count; ++r) {
        t.order(&in[r * n * t.width], n, ascending, p.data());
        for (std::size_t j = 0; j < n; ++j) {
            s.pos[r * n + j] = p[j];
            std::memcpy(&s.keys[(r * n + j) * t.width], &in[(r * n + p[j]) * t.width], t.width);
        }
    }
    return s;
}

// A way to sort: the entry point, or a path's own rows of each type, which
// take the rows of 2 keys and more that the entry point has checked (the
// entry point does the rest), and the long rows whose blocks its table
// sorts.
struct way {
    std::string name;
    const sk::path *path;  // null: the entry point
    int fn(int type, const void *keys, void *keys_out, void *pos_out, std::size_t n,
           std::size_t count, unsigned flags) const {
        if (!path || n < 2 || count == 0)
            return sortkernels_stable(type, keys, keys_out, pos_out, n, count, flags);
        if (n > SORTKERNELS_MAXN)
            return ::stable::longrows(*path->stable, type, keys, keys_out, pos_out, n, count,
                                      flags);
        path->stable->run[type - SORTKERNELS_F32](keys, keys_out, pos_out, n, count, flags);
        return 0;
    }
};

// The entry point and every path this CPU runs.
const std::vector<way> &ways() {
    static const std::vector<way> runs = [] {
        std::vector<way> r = {{"entry", nullptr}};
        for (std::size_t p = 0; p < sk::npaths; ++p)
            if ((sk::paths[p].needs & ~sk::features()) == 0)
                r.push_back({sk::paths[p].name, &sk::paths[p]});
        return r;
    }();
    return runs;
}

// Sorts the keys in (count rows of n keys of t) by w as f says, each
// array at its own byte offset from off, and compares every byte of every
// array with want, the model's: the outputs asked for, the keys left as
// they were unless sorted in place, the outputs not asked for untouched,
// the sentinels around them all unchanged.  Empty if all holds, else the first
// fault.
std::string check(const way &w, const keytype &t, std::size_t n, std::size_t count, const form &f,
                  std::size_t off, const std::vector<u8> &in, const sorted &want) {
    const std::size_t total = n * count, pw = (f.flags & SORTKERNELS_POS64) ? 8 : 4;
    area keys(total * t.width, off % 8, 0), keysout(total * t.width, (off + 3) % 8, 0x5a),
        posout(total * pw, (off + 5) % 8, 0xa5);
    keys.put(in);
    const std::vector<u8> blank = keysout.bytes(), noposes = posout.bytes();
    const int e = w.fn(t.code, keys.at(), f.keys ? (f.inplace ? keys.at() : keysout.at()) : nullptr,
                       f.pos ? posout.at() : nullptr, n, count, f.flags);
    const std::string call = w.name + ": " + t.name + ", n " + std::to_string(n) + ", count " +
                             std::to_string(count) + ", " + describe(f) + ", offset " +
                             std::to_string(off % 8);
    if (e != 0) return call + ": returned " + std::to_string(e);
    for (const area *a : {&keys, &keysout, &posout})
        if (!a->changed().empty()) return call + ": " + a->changed();

    const std::vector<u8> gotkeys = (f.inplace ? keys : keysout).bytes();
    const std::vector<u8> &wantkeys = f.keys ? want.keys : f.inplace ? in : blank;
    if (!f.inplace && keys.bytes() != in) return call + ": the keys changed";
    if (!f.inplace && !f.keys && keysout.bytes() != blank) return call + ": keys_out written";
    if (!f.pos && posout.bytes() != noposes) return call + ": pos_out written";
    std::vector<u64> gotpos(total);
    const std::vector<u8> pb = posout.bytes();
    for (std::size_t i = 0; f.pos && i < total; ++i) gotpos[i] = getkey(pw, &pb[i * pw]);
    for (std::size_t r = 0; total && r < count; ++r) {
        const std::size_t at = r * n * t.width, len = n * t.width;
        const bool keysok = std::memcmp(&gotkeys[at], &wantkeys[at], len) == 0;
        const bool posok =
            !f.pos || std::equal(&gotpos[r * n], &gotpos[r * n] + n, &want.pos[r * n]);
        if (!keysok || !posok)
            return call + ": row " + std::to_string(r) +
                   "\nkeys:     " + showrow(t, in.data(), n, r) +
                   "\nmodel:    " + showrow(t, want.keys.data(), n, r) + "\n          " +
                   showpos(want.pos, n, r) + "\ngot:      " +
                   (f.keys ? showrow(t, gotkeys.data(), n, r) : std::string(" (not asked)")) +
                   "\n          " + (f.pos ? showpos(gotpos, n, r) : std::string(" (not asked)"));
    }
    return "";
}

void PrintTo(const keytype &t, std::ostream *os) { *os << t.name; }

std::string name(const testing::TestParamInfo<keytype> &p) { return p.param.name; }

class stable : public testing::TestWithParam<keytype> {};

// Every length, and every count from none to past two blocks of sixteen
// rows (the widest path's), then a few hundred: each length meets every form
// of call across the counts (all of them at every count in the long run),
// every array at its own byte offset.
TEST_P(stable, every_length_and_count_matches_model) {
    const keytype &t = GetParam();
    const std::size_t ti = static_cast<std::size_t>(t.code);
    std::vector<std::size_t> counts;
    for (std::size_t c = 0; c <= 40; ++c) counts.push_back(c);
    counts.insert(counts.end(), {100, 257});
    for (std::size_t n = 0; n <= SORTKERNELS_MAXN; ++n)
        for (const std::size_t count : counts) {
            const std::vector<u8> in = randomrows(t, n, count, n * 1000003 + count * 7 + ti);
            sorted want[2];  // descending, ascending: made when first asked for
            const std::size_t first = (n * 7 + count * 3 + ti) % forms.size();
            for (std::size_t k = 0; k < (longrun ? forms.size() : 1); ++k) {
                const form &f = forms[(first + k) % forms.size()];
                const bool up = (f.flags & SORTKERNELS_ASCENDING) != 0;
                if (want[up].keys.size() != in.size()) want[up] = model(t, in, n, count, up);
                for (const way &w : ways()) {
                    const std::string fault = check(w, t, n, count, f, n + count + k, in, want[up]);
                    ASSERT_TRUE(fault.empty()) << fault;
                }
            }
        }
}

// Every row of n keys drawn from two, all 2^n of them in one call, for n up
// to 12 (16 in the long run): stability where ties are most.  For each type
// a pair of ordered keys, and for floating point also a pair of equal ones
// (-0.0 and +0.0: every row keeps its order) and a number with a NaN.
TEST_P(stable, every_zero_one_row) {
    const keytype &t = GetParam();
    const layout l = layoutof(t);
    std::vector<std::pair<u64, u64>> pairs = {{small(t, 0), small(t, 1)}};
    if (t.kind == 'f')
        pairs.insert(pairs.end(), {{l.sign, 0}, {l.one | l.sign, l.exp | l.sign | 1}});
    else
        pairs.push_back({l.sign - 1, l.sign});  // either side of the sign bit
    for (const auto &[lo, hi] : pairs)
        for (std::size_t n = 1; n <= (longrun ? 16u : 12u); ++n) {
            const std::size_t count = std::size_t{1} << n;
            std::vector<u8> in(n * count * t.width);
            for (std::size_t r = 0; r < count; ++r)
                for (std::size_t j = 0; j < n; ++j)
                    putkey(t.width, r >> j & 1 ? hi : lo, &in[(r * n + j) * t.width]);
            const sorted want[2] = {model(t, in, n, count, false), model(t, in, n, count, true)};
            for (std::size_t k = 0; k < 4; ++k)
                for (const way &w : ways()) {
                    const form &f = forms[5 * k];
                    const std::string fault =
                        check(w, t, n, count, f, n + k, in, want[f.flags & SORTKERNELS_ASCENDING]);
                    ASSERT_TRUE(fault.empty()) << fault;
                }
        }
}

// Arrays that end at a guard page and arrays that start at one, each in its
// own guarded page: a read or a write beyond them faults.
TEST_P(stable, stays_inside_guard_pages) {
    const keytype &t = GetParam();
    guarded g[3] = {guardalloc(), guardalloc(), guardalloc()};
    for (const guarded &one : g) ASSERT_NE(one.base, nullptr) << "no guard pages";
    std::size_t calls = 0;
    for (const std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 16, 17, 31, 32})
        for (const std::size_t count : {1, 2, 3, 5, 9, 17, 33})
            for (const unsigned flags : {0u, SORTKERNELS_ASCENDING | SORTKERNELS_POS64}) {
                const std::size_t total = n * count, pw = (flags & SORTKERNELS_POS64) ? 8 : 4;
                const std::size_t kb = total * t.width, pb = total * pw;
                if (kb > g[0].page || pb > g[0].page) continue;
                const std::vector<u8> in = randomrows(t, n, count, n * 131 + count);
                const sorted want = model(t, in, n, count, (flags & SORTKERNELS_ASCENDING) != 0);
                for (const way &w : ways())
                    for (const bool end : {true, false}) {
                        u8 *keys = end ? g[0].end() - kb : g[0].begin();
                        u8 *keysout = end ? g[1].end() - kb : g[1].begin();
                        u8 *posout = end ? g[2].end() - pb : g[2].begin();
                        std::memcpy(keys, in.data(), kb);
                        ASSERT_EQ(w.fn(t.code, keys, keysout, posout, n, count, flags), 0)
                            << w.name;
                        std::vector<u64> pos(total);
                        for (std::size_t i = 0; i < total; ++i)
                            pos[i] = getkey(pw, posout + i * pw);
                        ASSERT_EQ(std::memcmp(keysout, want.keys.data(), kb), 0)
                            << w.name << ": n " << n << " count " << count
                            << (end ? " before" : " after") << " a guard page";
                        ASSERT_EQ(pos, want.pos) << w.name << ": n " << n << " count " << count;
                        ++calls;
                    }
            }
    EXPECT_GT(calls, 100u);
    for (guarded &one : g) guardfree(one);
}

// Every key type, and the floating-point ones.
std::vector<keytype> typelist(bool floats) {
    std::vector<keytype> v;
    for (const keytype &t : types)
        if (!floats || t.kind == 'f') v.push_back(t);
    return v;
}

INSTANTIATE_TEST_SUITE_P(all, stable, testing::ValuesIn(typelist(false)), name);

// NaN and denormal keys among the rest raise no floating-point flag, clear
// none set before, leave the control state as it was, and under every
// control state a caller may set (denormals-are-zero and flush-to-zero
// included: the keys are compared as integers) give the model's bytes.
class fpstable : public testing::TestWithParam<keytype> {};

TEST_P(fpstable, no_flag_any_control_state) {
    const keytype &t = GetParam();
    const layout l = layoutof(t);
    for (const std::size_t n : {2, 5, 8, 12, 17, 32}) {
        const std::size_t count = 19, total = n * count;
        std::vector<u8> in = randomrows(t, n, count, n);
        // A NaN, a denormal and both in a row of their own at each end.
        const u64 odd[] = {l.exp | 1, l.sign | 1, l.frac, l.exp | l.sign | l.frac};
        for (std::size_t j = 0; j < n; ++j) {
            putkey(t.width, odd[j % 4], &in[j * t.width]);
            putkey(t.width, odd[(j + 1) % 4], &in[(total - n + j) * t.width]);
        }
        for (const unsigned flags : {0u, SORTKERNELS_ASCENDING}) {
            const sorted want = model(t, in, n, count, flags != 0);
            for (const way &w : ways())
                for (const unsigned c : fpcallerstates())
                    for (const unsigned before : fpcallerflags) {
                        std::vector<u8> keys = in, keysout(in.size());
                        std::vector<std::uint32_t> pos(total);
                        int e = -1;
                        const fpstate now = fpafter(c, before, [&] {
                            e = w.fn(t.code, keys.data(), keysout.data(), pos.data(), n, count,
                                     flags);
                        });
                        ASSERT_EQ(e, 0) << w.name;
                        EXPECT_EQ(now.control, c)
                            << w.name << " changed the control state 0x" << std::hex << c;
                        EXPECT_EQ(now.flags, before)
                            << w.name << ": flags 0x" << std::hex << before << " became 0x"
                            << now.flags << ", control 0x" << c << ", n " << std::dec << n;
                        ASSERT_EQ(keysout, want.keys) << w.name << ", control 0x" << std::hex << c;
                        ASSERT_TRUE(std::equal(pos.begin(), pos.end(), want.pos.begin()))
                            << w.name << ", control 0x" << std::hex << c;
                    }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(all, fpstable, testing::ValuesIn(typelist(true)), name);

// What sortkernels_stable refuses, returning SORTKERNELS_EINVAL: the
// arrays as byte offsets into one arena (none: NULL), n, count, the type
// and the flags.  Each case runs on an arena of sentinel bytes, which must
// all stay as they were, and then on an inaccessible page, where any read
// or write faults.
constexpr long none = -1;
struct refusal {
    const char *name;
    long keys, keysout, posout;
    std::size_t n, count;
    int type;
    unsigned flags;
};

// Rows just too many for the bytes of w-byte elements to fit a size_t, n
// = 0 counted as 1.
constexpr std::size_t toomany(std::size_t w, std::size_t n) {
    return SIZE_MAX / w / (n ? n : 1) + 1;
}

constexpr unsigned asc = SORTKERNELS_ASCENDING, p64 = SORTKERNELS_POS64;
// 3 rows of 8 keys: at most 192 bytes of keys, and as many of positions.
const refusal refusals[] = {
    {"type_0", 0, 1024, 2048, 8, 3, 0, 0},
    {"type_9", 0, 1024, 2048, 8, 3, 9, 0},
    {"type_minus_1", 0, 1024, 2048, 8, 3, -1, 0},
    {"type_int_min", 0, 1024, 2048, 8, 3, INT32_MIN, 0},
    {"type_0_count_0", 0, 1024, 2048, 8, 0, 0, 0},
    {"type_9_n_0", 0, 1024, 2048, 0, 3, 9, 0},
    {"type_9_in_place", 0, 0, none, 8, 3, 9, 0},
    // Nothing to do but for the type: refused whatever its key size would be.
    {"type_9_n_0_count_1", 0, 1024, 2048, 0, 1, 9, 0},
    {"flag_4", 0, 1024, 2048, 8, 3, SORTKERNELS_F32, 4},
    {"flag_8_ascending", 0, 1024, 2048, 8, 3, SORTKERNELS_I16, 8 | asc},
    {"flag_high", 0, 1024, 2048, 8, 3, SORTKERNELS_U64, 0x80000000u | p64},
    {"flag_4_count_0", 0, 1024, 2048, 8, 0, SORTKERNELS_F32, 4},
    // Rows longer than the networks: 1 row of 40, 2 of 33 or 3 of 64 keys.
    {"long_keys_null", none, 1024, 2048, 33, 1, SORTKERNELS_F32, 0},
    {"long_no_output", 0, none, none, 40, 2, SORTKERNELS_I32, 0},
    {"long_pos_out_at_last_key_byte", 0, 1024, 40 * 8 - 1, 40, 1, SORTKERNELS_U64, 0},
    {"long_keys_out_one_key_on", 0, 4, 2048, 64, 3, SORTKERNELS_F32, p64},
    {"long_rows_wrap", 0, 1024, 2048, 33, SIZE_MAX / 33 + 1, SORTKERNELS_I16, 0},
    {"n_max", 0, 1024, 2048, SIZE_MAX, 1, SORTKERNELS_U16, 0},
    // Keys of 2, 4 and 8 bytes, positions of 4 and 8, with n = 0, 1 and 8:
    // whichever of the two arrays is the first to overflow.  Where the
    // positions are the wider, they stand before the keys, which no
    // position's bytes would reach with the count wrapped: only the size
    // refuses.
    {"bytes_i16_pos32", 2048, none, 0, 8, toomany(4, 8), SORTKERNELS_I16, 0},
    {"bytes_i16_pos64", 2048, none, 0, 8, toomany(8, 8), SORTKERNELS_I16, p64},
    {"bytes_u16_pos32_n_1", 2048, none, 0, 1, toomany(4, 1), SORTKERNELS_U16, 0},
    {"bytes_u16_pos32_n_0", 2048, none, 0, 0, toomany(4, 0), SORTKERNELS_U16, 0},
    {"bytes_f32_pos32", 0, 1024, 2048, 8, toomany(4, 8), SORTKERNELS_F32, 0},
    {"bytes_f32_pos64", 2048, none, 0, 8, toomany(8, 8), SORTKERNELS_F32, p64},
    {"bytes_i32_keys_alone", 0, 0, none, 8, toomany(4, 8), SORTKERNELS_I32, 0},
    {"bytes_u32_pos64_n_0", 2048, none, 0, 0, toomany(8, 0), SORTKERNELS_U32, p64},
    {"bytes_f64_pos32_in_place", 0, 0, none, 8, toomany(8, 8), SORTKERNELS_F64, 0},
    {"bytes_i64_keys_alone_n_1", 0, 0, none, 1, toomany(8, 1), SORTKERNELS_I64, 0},
    {"bytes_u64_in_place_n_0", 0, 0, none, 0, toomany(8, 0), SORTKERNELS_U64, 0},
    {"bytes_f64_positions_alone", 0, none, 2048, 8, toomany(8, 8), SORTKERNELS_F64, asc},
    // n * count wraps round to a small number.
    {"rows_wrap_n_3", 0, 1024, 2048, 3, SIZE_MAX / 3 + 1, SORTKERNELS_I16, 0},
    {"rows_wrap_to_0_n_32", 0, 1024, 2048, 32, SIZE_MAX / 32 + 1, SORTKERNELS_U16, 0},
    {"rows_wrap_n_32_count_max", 0, 1024, 2048, 32, SIZE_MAX, SORTKERNELS_F32, 0},
    {"keys_null", none, 1024, 2048, 8, 3, SORTKERNELS_F32, 0},
    {"keys_null_positions_alone", none, none, 2048, 1, 1, SORTKERNELS_I64, 0},
    {"no_output", 0, none, none, 8, 3, SORTKERNELS_F64, 0},
    {"no_output_n_1", 0, none, none, 1, 1, SORTKERNELS_U16, p64},
    {"pos_out_is_keys", 0, 1024, 0, 8, 3, SORTKERNELS_F32, 0},
    {"pos_out_is_keys_keys_out_null", 0, none, 0, 8, 3, SORTKERNELS_I32, 0},
    {"pos_out_is_keys_in_place", 0, 0, 0, 8, 3, SORTKERNELS_U64, p64},
    {"pos_out_ends_in_keys", 100, 1024, 5, 8, 3, SORTKERNELS_I16, 0},
    {"pos_out_at_last_key_byte", 0, 1024, 191, 8, 3, SORTKERNELS_F64, 0},
    {"pos_out_in_keys_in_place", 0, 0, 40, 8, 3, SORTKERNELS_U16, p64},
    {"pos_out_is_keys_out", 0, 1024, 1024, 8, 3, SORTKERNELS_F32, 0},
    {"pos_out_ends_in_keys_out", 0, 1024, 1024 - 95, 8, 3, SORTKERNELS_I64, 0},
    {"pos_out_at_last_keys_out_byte", 0, 1024, 1024 + 95, 8, 3, SORTKERNELS_U32, 0},
    {"keys_out_one_byte_on", 0, 1, 2048, 8, 3, SORTKERNELS_F32, 0},
    {"keys_out_one_key_on", 0, 2, 2048, 8, 3, SORTKERNELS_I16, 0},
    {"keys_out_one_key_back", 8, 0, 2048, 8, 3, SORTKERNELS_F64, asc},
    {"keys_out_last_key", 0, 184, none, 8, 3, SORTKERNELS_U64, 0},
    {"keys_out_one_byte_back_n_1", 1, 0, none, 1, 1, SORTKERNELS_I32, 0},
};

class refuses : public testing::TestWithParam<int> {};

TEST_P(refuses, writing_nothing) {
    const refusal &r = refusals[GetParam()];
    std::vector<u8> arena(4096);
    std::mt19937 gen(3);
    for (u8 &b : arena) b = static_cast<u8>(gen());
    const std::vector<u8> before = arena;
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    ASSERT_LE(arena.size(), g.page);
    // The arena first, so that a call that goes ahead fails here rather
    // than faulting at the page.
    for (u8 *base : {arena.data(), g.base}) {
        auto at = [&](long off) { return off == none ? nullptr : base + off; };
        ASSERT_EQ(sortkernels_stable(r.type, at(r.keys), at(r.keysout), at(r.posout), r.n, r.count,
                                     r.flags),
                  SORTKERNELS_EINVAL)
            << (base == g.base ? "at an inaccessible page" : "in the arena");
        // The call writes through base, which cppcheck does not follow.
        // cppcheck-suppress knownConditionTrueFalse
        ASSERT_EQ(arena, before) << "a refused call wrote";
    }
    guardfree(g);
}

INSTANTIATE_TEST_SUITE_P(cases, refuses, testing::Range(0, int(sizeof refusals / sizeof *refusals)),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(refusals[p.param].name);
                         });

// Nothing to do: 0, with arrays NULL or at an inaccessible page, for every
// type and flag, up to the most rows that n = 0 may count.
TEST(stable, nothing_to_do_touches_nothing) {
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    for (const keytype &t : types)
        for (const unsigned flags : {0u, asc, p64, asc | p64}) {
            const std::size_t pw = (flags & p64) ? 8 : 4, most = SIZE_MAX / std::max(t.width, pw);
            // NULL throughout, or in place at the inaccessible page.
            for (u8 *b : {static_cast<u8 *>(nullptr), g.base}) {
                for (const std::size_t count : {std::size_t{0}, std::size_t{1}, most})
                    EXPECT_EQ(sortkernels_stable(t.code, b, b, nullptr, 0, count, flags), 0)
                        << t.name << " n 0 count " << count;
                for (std::size_t n = 0; n <= SORTKERNELS_MAXN; ++n)
                    EXPECT_EQ(sortkernels_stable(t.code, b, b, nullptr, n, 0, flags), 0)
                        << t.name << " n " << n << " count 0";
            }
            EXPECT_EQ(sortkernels_stable(t.code, nullptr, nullptr, nullptr, 0, most, flags), 0);
        }
    guardfree(g);
}

// Arrays side by side, sharing no byte, are taken, in place too.
TEST(stable, adjacent_arrays_are_taken) {
    const keytype &t = types[1];
    const std::size_t n = 8, count = 3, kb = n * count * t.width;
    const std::vector<u8> in = randomrows(t, n, count, 5);
    const sorted want = model(t, in, n, count, false);
    std::vector<u8> arena(3 * kb);
    std::memcpy(arena.data(), in.data(), kb);
    ASSERT_EQ(sortkernels_stable(t.code, arena.data(), arena.data() + kb, arena.data() + 2 * kb, n,
                                 count, p64),
              0);
    EXPECT_TRUE(std::equal(want.keys.begin(), want.keys.end(), arena.begin() + kb));
    // The sorted keys again, in place, their positions just before them:
    // each row keeps its order.
    ASSERT_EQ(sortkernels_stable(t.code, arena.data() + kb, arena.data() + kb, arena.data(), n,
                                 count, p64),
              0);
    EXPECT_TRUE(std::equal(want.keys.begin(), want.keys.end(), arena.begin() + kb));
    for (std::size_t i = 0; i < n * count; ++i)
        EXPECT_EQ(getkey(8, &arena[i * 8]), i % n) << "position " << i;
}

// Rows longer than the networks, sorted one at a time, by every way (the
// path's table sorts the blocks of rows to be merged): every length 33 ..
// 70 in every form of call, 1 and 3 rows, and a few long rows, on both
// sides of the longest merged (64 keys of 16 bits, 128 of the others), 16-bit
// keys past 2^16 among them
// (their positions no longer fit beside the rank in 32 bits), each form
// in turn.
TEST_P(stable, long_rows_match_model) {
    const keytype &t = GetParam();
    struct size {
        std::size_t n, count, forms;
    };
    std::vector<size> sizes;
    for (std::size_t n = 33; n <= 70; ++n)
        for (const std::size_t count : {1, 3}) sizes.push_back({n, count, forms.size()});
    for (const std::size_t n : {100, 128, 129, 1000, 5000})
        sizes.push_back({n, 2, longrun ? 20u : 3u});
    if (t.width == 2) sizes.push_back({70001, 1, 2});
    for (const size &z : sizes) {
        const std::vector<u8> in = randomrows(t, z.n, z.count, z.n * 31 + z.count);
        sorted want[2];
        for (std::size_t k = 0; k < z.forms; ++k) {
            const form &f = forms[(z.n + k) % forms.size()];
            const bool up = (f.flags & SORTKERNELS_ASCENDING) != 0;
            if (want[up].keys.size() != in.size()) want[up] = model(t, in, z.n, z.count, up);
            for (const way &w : ways()) {
                const std::string fault = check(w, t, z.n, z.count, f, z.n + k, in, want[up]);
                ASSERT_TRUE(fault.empty()) << fault;
            }
        }
    }
}

// A row of so many keys that a size_t does not count its scratch: no
// memory, and nothing touched, its arrays at an inaccessible page.
TEST(stable, long_row_without_scratch_touches_nothing) {
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    EXPECT_EQ(sortkernels_stable(SORTKERNELS_U16, g.base, g.base, nullptr, SIZE_MAX / 4, 1, 0),
              SORTKERNELS_ENOMEM);
    EXPECT_EQ(sortkernels_stable(SORTKERNELS_U64, g.base, g.base, nullptr, SIZE_MAX / 16, 1, 0),
              SORTKERNELS_ENOMEM);
    // 16-bit keys past 2^16 take 18 bytes of scratch each: so many that
    // their bytes wrapped round would come to a few.
    EXPECT_EQ(sortkernels_stable(SORTKERNELS_I16, g.base, g.base, nullptr, SIZE_MAX / 18 + 1, 1, 0),
              SORTKERNELS_ENOMEM);
    // Positions of a row past 2^32 do not fit 32 bits: refused before the
    // keys (at the page) are read, the positions far past them.
    if constexpr (sizeof(std::size_t) > 4) {
        const std::size_t n = std::size_t{1} << 16 << 16 | 1;
        // An address past every mapping, never touched: made from an integer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        void *beyond = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(g.base) + 4 * n);
        EXPECT_EQ(sortkernels_stable(SORTKERNELS_U16, g.base, nullptr, beyond, n, 1, 0),
                  SORTKERNELS_EINVAL);
    }
    guardfree(g);
}

// The segments of one array: lengths from offsets, the model's order within
// each, values of vsize bytes moved with the keys.
struct segcase {
    std::vector<std::size_t> lens;  // each segment's
    std::size_t before, after;      // keys outside every segment, at each end
};

// A case's offsets as they lie in memory (4 or 8 bytes each).
std::vector<u8> offsetbytes(const segcase &c, bool wide) {
    std::vector<u8> o((c.lens.size() + 1) * (wide ? 8 : 4));
    std::size_t at = c.before;
    for (std::size_t s = 0; s <= c.lens.size(); ++s) {
        putkey(wide ? 8 : 4, at, &o[s * (wide ? 8 : 4)]);
        if (s < c.lens.size()) at += c.lens[s];
    }
    return o;
}

// Lengths drawn around a mean, each at most most; every length 0 .. 40 once
// first; and one of each of extra.
std::vector<std::size_t> seglengths(std::size_t count, std::size_t mean, std::size_t most,
                                    std::vector<std::size_t> extra, u64 seed) {
    std::mt19937_64 g(seed);
    std::vector<std::size_t> l;
    for (std::size_t n = 0; n <= 40 && n <= most; ++n) l.push_back(n);
    std::poisson_distribution<std::size_t> d(static_cast<double>(mean));
    while (l.size() < count) l.push_back(std::min(d(g), most));
    l.insert(l.end(), extra.begin(), extra.end());
    std::shuffle(l.begin(), l.end(), g);
    return l;
}

// Every way sortkernels_segments runs: the entry point, and the segments
// on each path this CPU runs.
int segmentsby(const way &w, int type, const void *keys, void *keys_out, void *pos_out,
               const void *values, void *values_out, std::size_t vsize, std::size_t len,
               const void *offsets, std::size_t nseg, unsigned flags) {
    if (!w.path)
        return sortkernels_segments(type, keys, keys_out, pos_out, values, values_out, vsize, len,
                                    offsets, nseg, flags);
    return ::stable::segments(*w.path->stable, type, keys, keys_out, pos_out, values, values_out,
                              vsize, len, offsets, nseg, flags);
}

// One call on every way: keys of t at their own offsets between sentinels,
// the values (vsize bytes, or none) and offsets too; each output asked for
// holds the model's bytes within the segments and what it held before
// outside them, the others and the inputs are as they were.  Empty if all
// holds, else the first fault.
std::string checksegments(const keytype &t, const segcase &c, const form &f, std::size_t vsize,
                          bool wide, u64 seed) {
    std::size_t len = c.before + c.after;
    for (const std::size_t n : c.lens) len += n;
    const std::size_t nseg = c.lens.size(), pw = (f.flags & SORTKERNELS_POS64) ? 8 : 4;
    const bool up = (f.flags & SORTKERNELS_ASCENDING) != 0;
    // The keys, segment by segment, each drawn as a row of its own; values
    // of any bits; the model's bytes.
    std::vector<u8> in(len * t.width), vals(len * vsize);
    std::vector<u8> wantkeys, wantpos(len * pw, 0xa5), wantvals;
    std::mt19937_64 g(seed);
    for (u8 &b : vals) b = static_cast<u8>(g());
    for (std::size_t j = 0; j < len; ++j) putkey(t.width, g(), &in[j * t.width]);
    std::size_t at = c.before;
    std::vector<std::pair<std::size_t, std::size_t>> segs;
    for (std::size_t s = 0; s < nseg; ++s) {
        const std::size_t n = c.lens[s];
        const std::vector<u8> row = randomrows(t, n, 1, seed + s);
        if (n) std::memcpy(&in[at * t.width], row.data(), row.size());
        segs.push_back({at, n});
        at += n;
    }
    wantkeys = f.inplace ? in : std::vector<u8>(in.size(), 0x5a);
    wantvals = vsize && f.inplace ? vals : std::vector<u8>(vals.size(), 0x3c);
    std::vector<std::size_t> p;
    for (const auto &[o, n] : segs) {
        p.resize(n);
        t.order(&in[o * t.width], n, up, p.data());
        for (std::size_t j = 0; j < n; ++j) {
            if (f.keys)
                std::memcpy(&wantkeys[(o + j) * t.width], &in[(o + p[j]) * t.width], t.width);
            if (f.pos) putkey(pw, p[j], &wantpos[(o + j) * pw]);
            if (vsize) std::memcpy(&wantvals[(o + j) * vsize], &vals[(o + p[j]) * vsize], vsize);
        }
    }
    const std::vector<u8> offs = offsetbytes(c, wide);
    const unsigned flags = f.flags | (wide ? SORTKERNELS_OFFSETS64 : 0u);
    const std::string call = std::string(t.name) + ", " + std::to_string(nseg) + " segments of " +
                             std::to_string(len) + " keys, " + describe(f) + ", values of " +
                             std::to_string(vsize) + " bytes, offsets of " + (wide ? "8" : "4") +
                             " bytes";
    for (const way &w : ways()) {
        area keys(in.size(), seed % 8, 0), keysout(in.size(), (seed + 3) % 8, 0x5a),
            posout(len * pw, (seed + 5) % 8, 0xa5), values(vals.size(), (seed + 1) % 8, 0),
            valuesout(vals.size(), (seed + 6) % 8, 0x3c), offsets(offs.size(), (seed + 2) % 8, 0);
        keys.put(in);
        values.put(vals);
        offsets.put(offs);
        area &kgot = f.inplace ? keys : keysout, &vgot = f.inplace ? values : valuesout;
        const int e =
            segmentsby(w, t.code, keys.at(), f.keys || f.inplace ? kgot.at() : nullptr,
                       f.pos ? posout.at() : nullptr, vsize ? values.at() : nullptr,
                       vsize ? vgot.at() : nullptr, vsize, len, offsets.at(), nseg, flags);
        if (e != 0) return w.name + ": " + call + ": returned " + std::to_string(e);
        for (const area *a : {&keys, &keysout, &posout, &values, &valuesout, &offsets})
            if (!a->changed().empty()) return w.name + ": " + call + ": " + a->changed();
        if (offsets.bytes() != offs) return w.name + ": " + call + ": the offsets changed";
        if (!f.inplace && keys.bytes() != in) return w.name + ": " + call + ": the keys changed";
        if (!f.inplace && vals != values.bytes())
            return w.name + ": " + call + ": the values changed";
        if (posout.bytes() != wantpos) return w.name + ": " + call + ": positions differ";
        if (vgot.bytes() != wantvals) return w.name + ": " + call + ": values differ";
        if (kgot.bytes() != wantkeys) {
            for (const auto &[o, n] : segs)
                if (std::memcmp(&kgot.bytes()[o * t.width], &wantkeys[o * t.width], n * t.width) !=
                    0)
                    return w.name + ": " + call + ": segment at " + std::to_string(o) +
                           "\nkeys: " + showrow(t, &in[o * t.width], n, 0) +
                           "\nmodel:" + showrow(t, &wantkeys[o * t.width], n, 0) +
                           "\ngot:  " + showrow(t, &kgot.bytes()[o * t.width], n, 0);
            return w.name + ": " + call + ": keys outside the segments written";
        }
    }
    return "";
}

// Segments of every length to 40 and more around a mean, across windows
// of segments and gathers of rows, with keys outside them at both ends;
// many of the longest network's length; many to merge; a few long ones.  Each case in a
// form of call, values of a size and offsets of a width, in turn.
TEST_P(stable, segments_match_model) {
    const keytype &t = GetParam();
    const std::size_t ti = static_cast<std::size_t>(t.code);
    const segcase cases[] = {
        {seglengths(60, 4, 40, {}, ti), 0, 0},
        {seglengths(3000, 4, 100, {}, ti + 1), 3, 5},
        {seglengths(300, 30, 32, std::vector<std::size_t>(200, 32), ti + 2), 1, 0},
        {seglengths(50, 16, 1000, {1000, 2500, 33, 0, 0}, ti + 3), 0, 7},
        // Many to merge, in several batches, and the longest merged of each
        // key size (64, 128) and one more.
        {seglengths(300, 60, 140, {64, 65, 128, 129}, ti + 4), 2, 3},
        {{}, 4, 4},
        {{0, 0, 0}, 2, 0},
        {{1}, 0, 0},
        {{5000}, 0, 0},
    };
    const std::size_t vsizes[] = {0, 8, 4, 1, 12, 2};
    std::size_t k = ti;
    for (const segcase &c : cases)
        for (std::size_t r = 0; r < (longrun ? forms.size() : 4); ++r, ++k) {
            const std::string fault =
                checksegments(t, c, forms[(k * 7) % forms.size()], vsizes[k % 6], k % 3 == 1, k);
            ASSERT_TRUE(fault.empty()) << fault;
        }
}

// Keys and values that end at a guard page, sorted in place, short
// segments last among others: a read or a write past them faults.  Each
// way, values of 8, 1 and 12 bytes, positions that start at a guard page.
TEST_P(stable, segments_stay_inside_guard_pages) {
    const keytype &t = GetParam();
    guarded g[3] = {guardalloc(), guardalloc(), guardalloc()};
    for (const guarded &one : g) ASSERT_NE(one.base, nullptr) << "no guard pages";
    const std::vector<std::vector<std::size_t>> cases = {
        {2}, {3}, {5, 2}, {40, 7, 3}, {1, 4, 0, 9, 2}, {31, 32, 2, 2, 2}};
    for (const std::vector<std::size_t> &lens : cases)
        for (const std::size_t vsize : {8, 1, 12}) {
            std::size_t len = 0;
            std::vector<std::uint32_t> offs = {0};
            for (const std::size_t n : lens) offs.push_back(static_cast<std::uint32_t>(len += n));
            const std::size_t kb = len * t.width, vb = len * vsize;
            ASSERT_LE(kb, g[0].page);
            const std::vector<u8> in = randomrows(t, len, 1, len * 7 + vsize);
            std::vector<u8> vals(vb);
            for (std::size_t i = 0; i < vb; ++i) vals[i] = static_cast<u8>(i * 37 + 11);
            for (const way &w : ways()) {
                u8 *keys = g[0].end() - kb, *values = g[1].end() - vb, *pos = g[2].begin();
                std::memcpy(keys, in.data(), kb);
                std::memcpy(values, vals.data(), vb);
                ASSERT_EQ(segmentsby(w, t.code, keys, keys, pos, values, values, vsize, len,
                                     offs.data(), lens.size(), SORTKERNELS_ASCENDING),
                          0)
                    << w.name;
                std::vector<std::size_t> p;
                for (std::size_t s = 0; s < lens.size(); ++s) {
                    const std::size_t o = offs[s], n = lens[s];
                    p.resize(n);
                    t.order(&in[o * t.width], n, true, p.data());
                    for (std::size_t j = 0; j < n; ++j) {
                        ASSERT_EQ(std::memcmp(keys + (o + j) * t.width, &in[(o + p[j]) * t.width],
                                              t.width),
                                  0)
                            << w.name << ": segment " << s;
                        ASSERT_EQ(
                            std::memcmp(values + (o + j) * vsize, &vals[(o + p[j]) * vsize], vsize),
                            0)
                            << w.name << ": segment " << s;
                        ASSERT_EQ(getkey(4, pos + (o + j) * 4), p[j]) << w.name;
                    }
                }
            }
        }
    for (guarded &one : g) guardfree(one);
}

// What sortkernels_segments refuses, returning SORTKERNELS_EINVAL and
// writing nothing: the arrays as byte offsets into one arena (none: NULL),
// with offsets given as a list or as where they lie.
struct segrefusal {
    const char *name;
    long keys, keysout, posout, values, valuesout, offsets;
    std::size_t vsize, len, nseg;
    std::vector<u64> offs;  // written at offsets, 8 bytes each with OFFSETS64
    int type;
    unsigned flags;
};

constexpr unsigned o64 = SORTKERNELS_OFFSETS64;
// 40 keys of up to 8 bytes at 0 .. 319; outputs from 1024; offsets at 3072.
const segrefusal segrefusals[] = {
    // clang-format off
    {"type_0", 0, 1024, none, none, none, 3072, 0, 40, 2, {0, 20, 40}, 0, 0},
    {"type_9", 0, 1024, none, none, none, 3072, 0, 40, 2, {0, 20, 40}, 9, 0},
    {"type_9_no_segment", 0, 1024, none, none, none, 3072, 0, 0, 0, {0}, 9, 0},
    {"flag_8", 0, 1024, none, none, none, 3072, 0, 40, 2, {0, 20, 40}, SORTKERNELS_F32, 8},
    {"offset_falls", 0, 1024, none, none, none, 3072, 0, 40, 3, {0, 20, 19, 40}, SORTKERNELS_F32, 0},
    {"last_offset_falls", 0, 1024, 1536, none, none, 3072, 0, 40, 2, {0, 40, 39}, SORTKERNELS_I16, 0},
    {"offset_falls_wide", 0, 1024, none, none, none, 3072, 0, 40, 2, {10, 5, 40}, SORTKERNELS_U64, o64},
    {"offset_past_len", 0, 1024, none, none, none, 3072, 0, 40, 2, {0, 20, 41}, SORTKERNELS_I32, 0},
    {"first_offset_past_len", 0, 1024, none, none, none, 3072, 0, 40, 1, {41, 41}, SORTKERNELS_I32, 0},
    {"offset_past_len_then_back", 0, 1024, none, none, none, 3072, 0, 40, 3, {0, 50, 50, 40}, SORTKERNELS_U32, 0},
    {"offset_wide_past_size_t", 0, 1024, none, none, none, 3072, 0, 40, 2, {0, 20, u64{1} << 63 | 20}, SORTKERNELS_F64, o64},
    {"nseg_offsets_wrap", 0, 1024, none, none, none, 3072, 0, 40, SIZE_MAX / 4, {0}, SORTKERNELS_F32, 0},
    {"nseg_max", 0, 1024, none, none, none, 3072, 0, 40, SIZE_MAX, {0}, SORTKERNELS_F32, o64},
    {"len_bytes_wrap", 0, 1024, none, none, none, 3072, 0, SIZE_MAX / 4 + 1, 1, {0, 1}, SORTKERNELS_F32, 0},
    {"len_position_bytes_wrap", 0, none, 1024, none, none, 3072, 0, SIZE_MAX / 8 + 1, 1, {0, 1}, SORTKERNELS_I16, SORTKERNELS_POS64},
    {"len_value_bytes_wrap", 0, none, none, 512, 1024, 3072, 16, SIZE_MAX / 16 + 1, 1, {0, 1}, SORTKERNELS_I16, 0},
    {"keys_null", none, 1024, none, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"offsets_null", 0, 1024, none, none, none, none, 0, 40, 1, {}, SORTKERNELS_F32, 0},
    {"no_output", 0, none, none, 512, none, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_null", 0, 1024, none, none, 2048, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_of_0_bytes", 0, 1024, none, 512, 2048, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"keys_out_one_key_on", 0, 4, none, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"pos_out_in_keys", 0, 1024, 100, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"pos_out_is_keys_out", 0, 1024, 1024, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"pos_out_in_values_out", 0, none, 1100, 512, 1024, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_out_in_keys", 0, none, 1024, 512, 8, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_out_one_on", 0, none, 1024, 512, 520, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_out_in_keys_out", 0, 1024, none, 512, 1100, 3072, 4, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"keys_out_in_values", 0, 520, none, 512, 2048, 3072, 8, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"keys_out_is_values_in_place", 512, 0, none, 0, 0, 3072, 4, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"keys_out_in_offsets", 0, 3072 - 100, none, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"pos_out_in_offsets", 0, none, 3076, none, none, 3072, 0, 40, 1, {0, 40}, SORTKERNELS_F32, 0},
    {"values_out_at_last_offset_byte", 0, none, none, 512, 3072 + 15, 3072, 1, 40, 1, {0, 40}, SORTKERNELS_F32, o64},
    // clang-format on
};

class segrefuses : public testing::TestWithParam<int> {};

TEST_P(segrefuses, writing_nothing) {
    const segrefusal &r = segrefusals[GetParam()];
    std::vector<u8> arena(4096);
    std::mt19937 gen(5);
    for (u8 &b : arena) b = static_cast<u8>(gen());
    const std::size_t ow = (r.flags & o64) ? 8 : 4;
    for (std::size_t s = 0; s < r.offs.size(); ++s) putkey(ow, r.offs[s], &arena[3072 + s * ow]);
    const std::vector<u8> before = arena;
    auto at = [&](long off) { return off == none ? nullptr : arena.data() + off; };
    for (const way &w : ways())
        ASSERT_EQ(segmentsby(w, r.type, at(r.keys), at(r.keysout), at(r.posout), at(r.values),
                             at(r.valuesout), r.vsize, r.len, at(r.offsets), r.nseg, r.flags),
                  SORTKERNELS_EINVAL)
            << w.name;
    // cppcheck-suppress knownConditionTrueFalse
    ASSERT_EQ(arena, before) << "a refused call wrote";
}

INSTANTIATE_TEST_SUITE_P(cases, segrefuses,
                         testing::Range(0, int(sizeof segrefusals / sizeof *segrefusals)),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(segrefusals[p.param].name);
                         });

// No segment: 0, touching nothing, whatever the arrays; values_out alone
// is an output; a huge longest segment has no scratch.
TEST(stable, segments_with_nothing_to_do_or_no_scratch) {
    guarded g = guardalloc();
    ASSERT_NE(g.base, nullptr) << "no guard pages";
    EXPECT_EQ(sortkernels_segments(SORTKERNELS_F32, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                   0, nullptr, 0, 0),
              0);
    EXPECT_EQ(sortkernels_segments(SORTKERNELS_U64, g.base, g.base, g.base + 8, nullptr, nullptr, 0,
                                   1, g.base, 0, o64),
              0);
    const float keys[3] = {1, 3, 2};
    const std::uint32_t offs[2] = {0, 3};
    std::uint16_t vals[3] = {10, 30, 20};
    EXPECT_EQ(
        sortkernels_segments(SORTKERNELS_F32, keys, nullptr, nullptr, vals, vals, 2, 3, offs, 1, 0),
        0);
    EXPECT_EQ(vals[0] * 10000 + vals[1] * 100 + vals[2], 302010);
    if constexpr (sizeof(std::size_t) > 4) {
        // No scratch for a segment of a quarter of the bytes a size_t
        // counts; no 32-bit positions past 2^32, the keys at the page
        // after the offsets, the positions far past them.
        const std::size_t n = std::size_t{1} << 16 << 16 | 1;
        u64 *huge = reinterpret_cast<u64 *>(g.begin());
        huge[0] = 0, huge[1] = SIZE_MAX / 4;
        EXPECT_EQ(sortkernels_segments(SORTKERNELS_U16, g.end(), g.end(), nullptr, nullptr, nullptr,
                                       0, SIZE_MAX / 4, huge, 1, o64),
                  SORTKERNELS_ENOMEM);
        // Values so wide that 32 of them, a short segment's, wrap round
        // what a size_t counts to nothing; the values_out after them.
        huge[1] = 2;
        const std::size_t wide = SIZE_MAX / 32 + 1;
        const std::uintptr_t past = reinterpret_cast<std::uintptr_t>(g.end()) + 2 * wide;
        // An address never touched, made from an integer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        void *after = reinterpret_cast<void *>(past);
        EXPECT_EQ(sortkernels_segments(SORTKERNELS_U16, g.begin() + 64, nullptr, nullptr, g.end(),
                                       after, wide, 2, huge, 1, o64),
                  SORTKERNELS_ENOMEM);
        huge[1] = n;
        // An address past every mapping, never touched: made from an integer.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        void *beyond = reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(g.end()) + 4 * n);
        EXPECT_EQ(sortkernels_segments(SORTKERNELS_U16, g.end(), nullptr, beyond, nullptr, nullptr,
                                       0, n, huge, 1, o64),
                  SORTKERNELS_EINVAL);
    }
    guardfree(g);
}

}  // namespace
