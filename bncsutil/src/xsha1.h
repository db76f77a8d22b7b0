// The legacy Battle.net password hash: a SHA-1 look-alike whose message
// schedule rotates the constant 1 by the mixed word (instead of the word by
// one), which hashes whole 64-byte blocks zero-padded at the end, adds no
// length block and gives its five state words little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvoro::bncs {

using Digest20 = std::array<uint8_t, 20>;

// Hash of `len` bytes; no block is hashed for empty input, so the result is
// then the initial state.
Digest20 xsha1(const uint8_t* data, size_t len);

// The stored form of a password: the hash of its ASCII lower case.
Digest20 legacyPasswordHash(std::string_view password);
// The logon proof: the hash of client token, server token (32-bit
// little-endian each) and the stored password hash.
Digest20 legacyProof(uint32_t clientToken, uint32_t serverToken, const Digest20& passwordHash);

} // namespace talvoro::bncs
