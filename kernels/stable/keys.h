// The key types of the stable order, and the rank that orders each: an
// unsigned integer of the key's width that runs the way the order runs, so
// that every path compares keys as integers, the same bits on every CPU and
// no floating-point flag raised.  Larger ranks come first: the descending
// order ranks a key as its value, the ascending order the flipped value, and
// NaN ranks 0, below every number's rank in both, so NaN keys come last.
#ifndef SORTKERNELS_STABLE_KEYS_H
#define SORTKERNELS_STABLE_KEYS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "inline.h"
#include "sortkernels.h"

namespace stable {

// A key as its bits: T is the key type; its rank has the type of its bits.
template <class T>
struct key {
    using bits =
        std::conditional_t<sizeof(T) == 2, std::uint16_t,
                           std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
    static constexpr int width = 8 * sizeof(T);
    static constexpr bits sign = static_cast<bits>(bits(1) << (width - 1));
    // A float's fraction bits and its exponent all ones: the infinity.
    static constexpr int frac = sizeof(T) == 2 ? 0 : sizeof(T) == 4 ? 23 : 52;
    static constexpr bits fraction = static_cast<bits>((bits(1) << frac) - 1);
    static constexpr bits inf = static_cast<bits>(~sign & ~fraction);

    // All ones where c holds: the masks below, which the compiler keeps in
    // lanes as wide as the key, where selects would widen with the words.
    static VEC_INLINE bits all(bool c) { return static_cast<bits>(bits(0) - bits(c)); }
    static VEC_INLINE bits isnan(bits x) { return all(static_cast<bits>(x & ~sign) > inf); }
    static VEC_INLINE bits iszero(bits x) { return all(static_cast<bits>(x & ~sign) == 0); }

    // flip is 0 for descending, all ones for ascending.
    static VEC_INLINE bits rank(bits x, bits flip) {
        if constexpr (std::is_floating_point_v<T>) {
            // Sign and magnitude to an unsigned line: negative keys flipped
            // whole, others with the sign set; -0 first made +0.
            const bits z = static_cast<bits>(x & ~iszero(x));
            const bits u = static_cast<bits>(z ^ (all(z >> (width - 1)) | sign));
            return static_cast<bits>((u ^ flip) & ~isnan(x));
        } else if constexpr (std::is_signed_v<T>) {
            return static_cast<bits>(x ^ sign ^ flip);
        } else {
            return static_cast<bits>(x ^ flip);
        }
    }

    // What the rank loses of a key, in its spare low bits: a NaN's sign
    // (above its fraction) and fraction, a zero's sign; nothing of any other
    // key, whose rank alone gives its bits back.
    static constexpr int spare = std::is_floating_point_v<T> ? frac + 1 : 0;
    static VEC_INLINE bits lost(bits x) {
        if constexpr (std::is_floating_point_v<T>) {
            const bits kept = static_cast<bits>((x >> (width - 1)) << frac | (x & fraction));
            return static_cast<bits>(kept & (isnan(x) | iszero(x)));
        } else {
            return bits(0);
        }
    }

    // The key of rank r that lost what lost holds.
    static VEC_INLINE bits unrank(bits r, bits lost, bits flip) {
        if constexpr (std::is_floating_point_v<T>) {
            const bits u = static_cast<bits>(r ^ flip);
            const bits number = static_cast<bits>(u ^ (all((u >> (width - 1)) == 0) | sign));
            const bits nan = all(r == 0);  // in both orders
            const bits base = static_cast<bits>((number & ~nan) | (inf & nan));
            return static_cast<bits>(base | (lost >> frac) << (width - 1) | (lost & fraction));
        } else if constexpr (std::is_signed_v<T>) {
            return static_cast<bits>(r ^ sign ^ flip);
        } else {
            return static_cast<bits>(r ^ flip);
        }
    }
};

// Every key type, in the order of their codes in the header, from
// SORTKERNELS_F32 up: the one list, from which the tables and the sizes
// follow.
using types = std::tuple<float, double, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                         std::int64_t, std::uint64_t>;
constexpr int firsttype = SORTKERNELS_F32, ntypes = static_cast<int>(std::tuple_size_v<types>);
constexpr int lasttype = firsttype + ntypes - 1;
static_assert(lasttype == SORTKERNELS_U64, "a key type without its code");

// The key type of a code.
template <int code>
using typeof_ = std::tuple_element_t<code - firsttype, types>;

// The bytes of a key of each type, by its code less the first.
template <std::size_t... t>
constexpr std::array<std::size_t, sizeof...(t)> sizesof(std::index_sequence<t...>) {
    return {{sizeof(std::tuple_element_t<t, types>)...}};
}
inline constexpr auto keysizes = sizesof(std::make_index_sequence<ntypes>());

}  // namespace stable

#endif
