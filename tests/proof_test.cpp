// Every network of networks.h sorts.  By the 0-1 principle a comparator network
// sorts every input when it sorts every input of zeros and ones, so each
// length n runs all 2^n of those through its comparator list: 64 inputs to a
// word, word w holding wire w's bit of each, where a comparator {a, b} is an
// AND (the smaller bit, left on a) and an OR (the larger, on b), and the
// output is sorted when no output position holding a 0 is followed by one
// holding a 1.  The inputs are shared out among one thread per core; n = 32
// is 2^32 inputs.  The proof holds on every platform, so it runs once, on
// the build machine's own CPU (ctest label "proof").
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "networks.h"

namespace {

constexpr int maxn = 32;

// A network as plain data, so that a test can break it.
struct netdata {
    const char *family;  // "net" or "least", as networks.h names it
    int n;
    std::vector<networks::comparator> comps;
    int out[maxn];
    int comparators, layers;  // as the source states them, 0 where none is cited
};

// Whether the entry N states its comparator and layer counts.
template <class N, class = void>
struct stated : std::false_type {};
template <class N>
struct stated<N, std::void_t<decltype(N::layers)>> : std::true_type {};

// The entry N of n wires; net<n> with its output order, least<n> (whose
// largest key ends on wire 0) in the identity.
template <class N, int n>
netdata dataof(const char *family) {
    netdata d{family, n, {std::begin(N::comps), std::end(N::comps)}, {}, 0, 0};
    for (int k = 0; k < n; ++k)
        d.out[k] = std::is_same_v<N, networks::net<n>> ? networks::outwire<n>(k) : k;
    if constexpr (stated<N>::value) {
        d.comparators = N::comparators;
        d.layers = N::layers;
    }
    return d;
}

template <int... n>
std::vector<netdata> tableof(std::integer_sequence<int, n...>) {
    return {dataof<networks::net<n + 2>, n + 2>("net")...};
}

// The networks of networks.h: net<n> for n = 2 .. 32, then the least<n>
// that differ from them, those of 4, 8 and 12.
const std::vector<netdata> &nets() {
    static const std::vector<netdata> all = [] {
        std::vector<netdata> v = tableof(std::make_integer_sequence<int, maxn - 1>());
        v.push_back(dataof<networks::least<4>, 4>("least"));
        v.push_back(dataof<networks::least<8>, 8>("least"));
        v.push_back(dataof<networks::least<12>, 12>("least"));
        return v;
    }();
    return all;
}

// The network's layer count: each comparator's layer is one more than the
// latest layer of its two wires.
int depth(const netdata &d) {
    int at[maxn] = {}, deepest = 0;
    for (const auto &c : d.comps) {
        at[c.a] = at[c.b] = 1 + std::max(at[c.a], at[c.b]);
        deepest = std::max(deepest, at[c.a]);
    }
    return deepest;
}

// The output of one input, bit j the key at input position j, as the
// string of the keys at output positions 0 .. n-1.
std::string run(const netdata &d, std::uint64_t input) {
    int bit[maxn] = {};
    for (int w = 0; w < d.n; ++w) bit[w] = static_cast<int>(input >> w & 1);
    for (const auto &c : d.comps) {
        const int lo = std::min(bit[c.a], bit[c.b]), hi = std::max(bit[c.a], bit[c.b]);
        bit[c.a] = lo, bit[c.b] = hi;
    }
    std::string s;
    for (int k = 0; k < d.n; ++k) s += static_cast<char>('0' + bit[d.out[k]]);
    return s;
}

std::string bits(const netdata &d, std::uint64_t input) {
    std::string s;
    for (int j = 0; j < d.n; ++j) s += static_cast<char>('0' + (input >> j & 1));
    return s;
}

// Words of inputs taken at a time: wire w's bits of 4 * 64 inputs, which
// the compiler may keep in vector registers.
constexpr int wide = 4;
// Words a thread takes at a time, in turn with the other threads.
constexpr std::uint64_t chunk = 1 << 12;

// The least 0-1 input that the network leaves unsorted, bit j the key at
// input position j; 2^n when it sorts them all.
std::uint64_t firstunsorted(const netdata &d) {
    const int n = d.n;
    const std::uint64_t inputs = std::uint64_t{1} << n;
    // Input 64 q + l is lane l of word q; words past 2^n inputs repeat the
    // first ones, as the bits above n are no wire's.
    const std::uint64_t words = std::max<std::uint64_t>(wide, inputs / 64);
    // Wire w < 6 has the same bits in every word: bit l of lane l's input.
    constexpr std::uint64_t low[6] = {0xAAAAAAAAAAAAAAAA, 0xCCCCCCCCCCCCCCCC, 0xF0F0F0F0F0F0F0F0,
                                      0xFF00FF00FF00FF00, 0xFFFF0000FFFF0000, 0xFFFFFFFF00000000};
    std::atomic<std::uint64_t> first{inputs};
    auto work = [&](std::uint64_t from, std::uint64_t step) {
        for (std::uint64_t c = from; c * chunk < words; c += step) {
            if (first.load(std::memory_order_relaxed) <= c * chunk * 64) return;
            const std::uint64_t end = std::min(words, (c + 1) * chunk);
            for (std::uint64_t q = c * chunk; q < end; q += wide) {
                std::uint64_t x[maxn][wide];
                for (int w = 0; w < n; ++w)
                    for (int i = 0; i < wide; ++i)
                        x[w][i] = w < 6 ? low[w] : 0 - ((q + i) >> (w - 6) & 1);
                for (const auto &cmp : d.comps)
                    for (int i = 0; i < wide; ++i) {
                        const std::uint64_t a = x[cmp.a][i], b = x[cmp.b][i];
                        x[cmp.a][i] = a & b;
                        x[cmp.b][i] = a | b;
                    }
                std::uint64_t bad[wide] = {};
                for (int k = 0; k + 1 < n; ++k)
                    for (int i = 0; i < wide; ++i) bad[i] |= ~x[d.out[k]][i] & x[d.out[k + 1]][i];
                for (int i = 0; i < wide; ++i) {
                    if (!bad[i]) continue;
                    int l = 0;
                    while (!(bad[i] >> l & 1)) ++l;
                    const std::uint64_t input = ((q + i) * 64 + l) & (inputs - 1);
                    std::uint64_t seen = first.load();
                    while (input < seen && !first.compare_exchange_weak(seen, input)) {
                    }
                    break;
                }
            }
        }
    };
    const std::uint64_t chunks = (words + chunk - 1) / chunk;
    const std::uint64_t threads =
        std::min<std::uint64_t>(std::max(1u, std::thread::hardware_concurrency()), chunks);
    std::vector<std::thread> pool;
    for (std::uint64_t t = 1; t < threads; ++t) pool.emplace_back(work, t, threads);
    work(0, threads);
    for (auto &t : pool) t.join();
    return first.load();
}

// Why the network d fails to sort, or empty.
std::string unsorted(const netdata &d) {
    const std::uint64_t input = firstunsorted(d);
    if (input >> d.n) return "";
    return "input " + bits(d, input) + " (keys at positions 0 .. n-1) comes out " + run(d, input);
}

void PrintTo(const netdata &d, std::ostream *os) { *os << d.family << d.n; }

std::string name(const testing::TestParamInfo<netdata> &p) {
    return p.param.family + std::to_string(p.param.n);
}

class proof : public testing::TestWithParam<netdata> {};

// The comparators join two distinct wires of the network, the output order
// is a permutation of the wires, and the list has the comparator and layer
// counts that its source states.
TEST_P(proof, counts_as_stated) {
    const netdata &d = GetParam();
    bool taken[maxn] = {};
    for (int k = 0; k < d.n; ++k) {
        ASSERT_TRUE(d.out[k] >= 0 && d.out[k] < d.n && !taken[d.out[k]])
            << "output position " << k << " takes wire " << d.out[k];
        taken[d.out[k]] = true;
    }
    for (std::size_t c = 0; c < d.comps.size(); ++c) {
        const auto [a, b] = d.comps[c];
        ASSERT_TRUE(a >= 0 && a < d.n && b >= 0 && b < d.n && a != b)
            << "comparator " << c << " is {" << a << ", " << b << "}";
    }
    if (d.comparators == 0) return;  // the single kernels' own, which cite none
    EXPECT_EQ(static_cast<int>(d.comps.size()), d.comparators);
    EXPECT_EQ(depth(d), d.layers);
}

TEST_P(proof, sorts_every_zero_one_input) {
    const netdata &d = GetParam();
    EXPECT_EQ(unsorted(d), "");
}

INSTANTIATE_TEST_SUITE_P(networks, proof, testing::ValuesIn(nets()), name);

// The proof rejects networks that do not sort: one comparator left out or
// turned round, at the start, in the middle and at the end of a list.
TEST(proofof, broken_networks) {
    struct broken {
        int n;
        int c;      // the comparator
        bool drop;  // left out, else turned round
    };
    const broken cases[] = {
        {32, 0, true}, {32, 92, true}, {32, 184, true}, {32, 100, false},
        {5, 0, true},  {5, 4, true},   {5, 8, true},    {5, 8, false},
        {2, 0, false}, {3, 1, true},   {12, 0, true},   {17, 70, false},
    };
    for (const broken &b : cases) {
        netdata d = nets()[b.n - 2];
        ASSERT_LT(static_cast<std::size_t>(b.c), d.comps.size());
        if (b.drop) {
            d.comps.erase(d.comps.begin() + b.c);
        } else {
            std::swap(d.comps[b.c].a, d.comps[b.c].b);
        }
        EXPECT_NE(unsorted(d), "") << "net" << b.n << " with comparator " << b.c
                                   << (b.drop ? " left out" : " turned round");
    }
}

}  // namespace
