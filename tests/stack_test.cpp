// The entry points on a thread with a small stack (16 KiB, or the system's
// least if that is more): every length, with and without given indices,
// through sortkernels_sort_arrays, and sortkernels_sort and the kernels of
// 4, 8 and 12, and sortkernels_stable with every key type, in place and
// not, and sortkernels_segments and the long rows of sortkernels_stable
// (merged and not),
// each against the same call on the main thread, bit for bit.
// Using more stack than the header allows faults the thread's guard page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <limits.h>
#include <pthread.h>
#define SORTKERNELS_SMALLSTACK 1
#endif

#include "records.h"
#include "sortkernels.h"

namespace {

#if SORTKERNELS_SMALLSTACK

using u32 = std::uint32_t;

// Keys and indices of tables of every length 0 .. SORTKERNELS_MAXN, enough
// of them for several of sort_arrays' blocks; made before, so that the
// thread under test runs little but the library.
struct input {
    size_t n, count;
    std::vector<u32> k, x;
};

std::vector<input> inputs() {
    std::mt19937 g(5);
    std::vector<input> in;
    for (size_t n = 0; n <= SORTKERNELS_MAXN; ++n) {
        const size_t count = n ? 3 * 512 / n + 5 : 3;
        input i{n, count, std::vector<u32>(n * count), std::vector<u32>(n * count)};
        for (u32 &w : i.k) w = bits(static_cast<float>(g() % 50));
        for (u32 &w : i.x) w = static_cast<u32>(g());
        in.push_back(std::move(i));
    }
    return in;
}

// Every input through each entry point; what they leave, call after call,
// is in out.
struct work {
    const std::vector<input> *in;
    std::vector<u32> out;

    void run() {
        for (const input &i : *in) {
            const size_t n = i.n, count = i.count, total = n * count;
            std::vector<u32> ko(total), xo(total);
            for (const bool idx : {true, false})
                for (const unsigned flags : {0u, SORTKERNELS_ASCENDING}) {
                    const int e = sortkernels_sort_arrays(
                        reinterpret_cast<const float *>(i.k.data()), idx ? i.x.data() : nullptr,
                        reinterpret_cast<float *>(ko.data()), xo.data(), n, count, flags);
                    out.push_back(static_cast<u32>(e));
                    out.insert(out.end(), ko.begin(), ko.end());
                    out.insert(out.end(), xo.begin(), xo.end());
                }
            // The keys and indices as one array of bytes, read as keys of
            // every type; its first rows then sorted in place.
            std::vector<u32> both(2 * total), pos(2 * total);
            for (size_t j = 0; j < total; ++j) both[2 * j] = i.k[j], both[2 * j + 1] = i.x[j];
            for (int type = SORTKERNELS_F32; type <= SORTKERNELS_U64; ++type)
                for (const unsigned flags : {0u, SORTKERNELS_ASCENDING | SORTKERNELS_POS64}) {
                    std::vector<u32> ko2(both), po(pos);
                    out.push_back(static_cast<u32>(sortkernels_stable(type, both.data(), ko2.data(),
                                                                      po.data(), n, count, flags)));
                    out.push_back(static_cast<u32>(sortkernels_stable(type, ko2.data(), ko2.data(),
                                                                      nullptr, n, count, flags)));
                    out.insert(out.end(), ko2.begin(), ko2.end());
                    out.insert(out.end(), po.begin(), po.end());
                }
            // The rows as segments of one array, the indices moved with
            // them; and all of them as one long row.
            std::vector<u32> offs(count + 1);
            for (size_t r = 0; r <= count; ++r) offs[r] = static_cast<u32>(r * n);
            for (int type = SORTKERNELS_F32; type <= SORTKERNELS_U64; ++type) {
                std::vector<u32> ko3(both), po3(pos), vo(total);
                out.push_back(static_cast<u32>(
                    sortkernels_segments(type, both.data(), ko3.data(), po3.data(), i.x.data(),
                                         vo.data(), 4, total, offs.data(), count, 0)));
                out.push_back(static_cast<u32>(sortkernels_stable(
                    type, both.data(), nullptr, po3.data() + total, total, 1, 0)));
                // Rows of 100 keys, whose blocks are sorted and merged.
                out.push_back(static_cast<u32>(sortkernels_stable(
                    type, both.data(), nullptr, po3.data(), 100, total / 100, 0)));
                out.insert(out.end(), ko3.begin(), ko3.end());
                out.insert(out.end(), po3.begin(), po3.end());
                out.insert(out.end(), vo.begin(), vo.end());
            }
            std::vector<datarec> t(total);
            for (size_t j = 0; j < total; ++j) t[j] = rec(i.k[j], i.x[j]);
            out.push_back(static_cast<u32>(sortkernels_sort(t.data(), n, count)));
            if (n == 4 || n == 8 || n == 12) {
                for (size_t j = 0; j < total; ++j) t[j] = rec(i.x[j], i.k[j]);
                for (size_t j = 0; j < count; ++j)
                    n == 4 ? sort4(&t[j * n]) : n == 8 ? sort8(&t[j * n]) : sort12(&t[j * n]);
            }
            for (const datarec &r : t) out.push_back(keybits(r)), out.push_back(r.idx);
        }
    }
};

// The sanitizers' instrumentation makes every frame several times larger:
// there the thread gets four times the stack, and the test is of its memory
// accesses rather than of the bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SORTKERNELS_STACKSCALE 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SORTKERNELS_STACKSCALE 4
#endif
#endif
#ifndef SORTKERNELS_STACKSCALE
#define SORTKERNELS_STACKSCALE 1
#endif

void *runwork(void *w) {
    static_cast<work *>(w)->run();
    return nullptr;
}

TEST(stack, small_thread_stack_suffices) {
    const std::vector<input> in = inputs();
    work main{&in, {}}, small{&in, {}};
    main.run();
    const size_t size = std::max<size_t>(16384, PTHREAD_STACK_MIN) * SORTKERNELS_STACKSCALE;
    pthread_attr_t a;
    ASSERT_EQ(pthread_attr_init(&a), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&a, size), 0);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &a, runwork, &small), 0);
    ASSERT_EQ(pthread_join(th, nullptr), 0);
    pthread_attr_destroy(&a);
    ASSERT_EQ(small.out.size(), main.out.size());
    const auto d = std::mismatch(main.out.begin(), main.out.end(), small.out.begin());
    EXPECT_TRUE(d.first == main.out.end())
        << "on a stack of " << size << " bytes, word " << (d.first - main.out.begin())
        << " of the results differs";
}

#endif

}  // namespace
