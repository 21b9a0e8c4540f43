// Ranks twelve runners by distance with sortkernels_sort and prints the
// table, longest first; each record's index says whose distance it is.  See
// CMakeLists.txt for the linking.
#include <array>
#include <cstdint>
#include <iostream>

#include <sortkernels.h>

int main() {
    const std::array<const char *, 12> names = {"ada", "ben", "cai", "dee", "eli", "fay",
                                                "gus", "hal", "ivy", "jon", "kim", "lou"};
    const std::array<float, 12> km = {12.5f, 7.25f, 21.1f, 3.0f,  15.75f, 9.5f,
                                      30.2f, 5.0f,  18.4f, 11.0f, 26.6f,  1.5f};

    std::array<datarec, 12> t;
    for (std::uint32_t i = 0; i < t.size(); ++i) t[i] = {km[i], i};
    if (sortkernels_sort(t.data(), t.size(), 1) != 0) {
        std::cerr << "sortkernels_sort refused the table\n";
        return 1;
    }

    for (std::size_t r = 0; r < t.size(); ++r)
        std::cout << r + 1 << ' ' << names[t[r].idx] << ' ' << t[r].v << '\n';
    return 0;
}
