#include "xsha1.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <openssl/crypto.h>

namespace talvoro::bncs {
namespace {

uint32_t loadLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void transform(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = loadLe(block + 4 * i);
    // The protocol's defect: rotl(1, x) where standard SHA-1 has rotl(x, 1).
    for (int i = 16; i < 80; ++i)
        w[i] = std::rotl(1u, int((w[i - 16] ^ w[i - 8] ^ w[i - 14] ^ w[i - 3]) & 31));

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = std::rotl(a, 5) + f + e + w[i] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

} // namespace

Digest20 xsha1(const uint8_t* data, size_t len) {
    uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t block[64];
    for (size_t pos = 0; pos < len; pos += 64) {
        const size_t n = std::min<size_t>(64, len - pos);
        std::memcpy(block, data + pos, n);
        std::memset(block + n, 0, 64 - n);
        transform(state, block);
    }
    Digest20 out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(state[i] >> (8 * j));
    return out;
}

Digest20 legacyPasswordHash(std::string_view password) {
    std::string lower(password);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    const Digest20 h = xsha1(reinterpret_cast<const uint8_t*>(lower.data()), lower.size());
    OPENSSL_cleanse(lower.data(), lower.size());
    return h;
}

Digest20 legacyProof(uint32_t clientToken, uint32_t serverToken, const Digest20& passwordHash) {
    uint8_t data[28];
    for (int i = 0; i < 4; ++i) {
        data[i] = uint8_t(clientToken >> (8 * i));
        data[4 + i] = uint8_t(serverToken >> (8 * i));
    }
    std::memcpy(data + 8, passwordHash.data(), passwordHash.size());
    const Digest20 h = xsha1(data, sizeof data);
    OPENSSL_cleanse(data, sizeof data);
    return h;
}

} // namespace talvoro::bncs
