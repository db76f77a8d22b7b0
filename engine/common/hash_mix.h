// The 64-bit finaliser the engine's content and pattern hashes share: every
// input bit reaches every output bit.
#pragma once

#include <cstdint>

namespace velwin {

inline std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

}  // namespace velwin
