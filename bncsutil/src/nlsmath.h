// Arithmetic of the WarCraft III logon (the protocol's SRP variant), shared by
// the client library and the test server. All byte arrays are in wire order:
// numbers are 32-byte little-endian, hashes are SHA-1 output as it stands.
// Functions throw std::runtime_error or std::bad_alloc when OpenSSL fails;
// callers at a C boundary must catch.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bn.h>

namespace talvoro::bncs::nls {

using Bytes20 = std::array<uint8_t, 20>;
using Bytes32 = std::array<uint8_t, 32>;
using Bytes40 = std::array<uint8_t, 40>;

struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

Bn newBn();
BnCtx newCtx();
Bn fromLe(std::span<const uint8_t> bytes);
Bytes32 toLe32(const BIGNUM* n);

// The group's modulus N and generator g (fresh objects: nothing is shared).
Bn modulus();
Bn generator();

std::string upperAscii(std::string_view s);
Bytes20 sha1(std::initializer_list<std::span<const uint8_t>> parts);

// SHA1("USER:PASS") of the upper-cased account name and password.
Bytes20 credentialsHash(std::string_view user, std::string_view password);
// x = SHA1(salt || credentialsHash) read little-endian.
Bn privateKey(const Bytes32& salt, const Bytes20& credentials);
// g^e mod N.
Bn powG(const BIGNUM* e, BN_CTX* ctx);
// Reduces 32 little-endian bytes mod N (how private values are drawn).
Bn reduceLe(const Bytes32& bytes, BN_CTX* ctx);
// u = the first 4 bytes of SHA1(B) read big-endian.
uint32_t scrambler(const Bytes32& B);
// K: SHA1 of S's even bytes interleaved with SHA1 of its odd bytes.
Bytes40 sessionKey(const Bytes32& S);
// M1 = SHA1(I || SHA1(USER) || salt || A || B || K).
Bytes20 clientProof(std::string_view upperUser, const Bytes32& salt, const Bytes32& A,
                    const Bytes32& B, const Bytes40& K);
// M2 = SHA1(A || M1 || K).
Bytes20 serverProof(const Bytes32& A, const Bytes20& M1, const Bytes40& K);

} // namespace talvoro::bncs::nls
