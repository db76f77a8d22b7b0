// Hex helpers for byte-exact comparisons.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvoro::testing {

inline std::string toHex(const void* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    const auto* p = static_cast<const uint8_t*>(data);
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

template <size_t N> std::array<uint8_t, N> fromHex(std::string_view hex) {
    if (hex.size() != 2 * N)
        throw std::invalid_argument("hex length");
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = uint8_t(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    return out;
}

// The bytes first, first+1, ... (as the known answers' salt and private value).
template <size_t N> std::array<uint8_t, N> counting(uint8_t first) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = uint8_t(first + i);
    return out;
}

template <size_t N> const char* chars(const std::array<uint8_t, N>& a) {
    return reinterpret_cast<const char*>(a.data());
}

} // namespace talvoro::testing
