// Many threads make the process's first calls of the batch entry points at
// once: each must sort its tables as the single kernel does and see the same
// path.  Built on its own, so that nothing calls the library before; under
// ThreadSanitizer (.ci/sanitize) any unsynchronised choice is reported.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sortkernels.h"

int main() {
    constexpr int threads = 16;
    constexpr std::size_t count = 37;  // whole blocks and a remainder
    std::atomic<int> ready{0};
    std::vector<std::string> seen(threads);
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (int th = 0; th < threads; ++th)
        pool.emplace_back([&, th] {
            std::mt19937 g(static_cast<unsigned>(th));
            std::vector<datarec> t(count * 12), want;
            for (datarec &r : t)
                r = {static_cast<float>(g() % 100), static_cast<std::uint32_t>(g())};
            want = t;
            for (std::size_t k = 0; k < count; ++k) sort12(&want[k * 12]);
            ready.fetch_add(1);
            while (ready.load() < threads) std::this_thread::yield();
            // Half the threads start with the sort, half with the name.
            if (th % 2) seen[th] = sortkernels_target();
            sort12n(t.data(), count);
            if (th % 2 == 0) seen[th] = sortkernels_target();
            wrong[th] = std::memcmp(t.data(), want.data(), t.size() * sizeof t[0]) != 0;
        });
    for (std::thread &t : pool) t.join();
    int failed = 0;
    for (int th = 0; th < threads; ++th)
        if (wrong[th] || seen[th] != seen[0]) {
            std::printf("thread %d: %s, path %s against %s\n", th,
                        wrong[th] ? "tables differ from sort12" : "tables right", seen[th].c_str(),
                        seen[0].c_str());
            ++failed;
        }
    std::printf("%d passed, %d failed\n", threads - failed, failed);
    return failed ? 1 : 0;
}
