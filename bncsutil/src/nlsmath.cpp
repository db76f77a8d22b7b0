#include "nlsmath.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>

namespace talvoro::bncs::nls {
namespace {

constexpr const char* kModulusHex =
    "F8FF1A8B619918032186B68CA092B5557E976C78C73212D91216F6658523C787";
constexpr unsigned long kGenerator = 0x2F;
// SHA1(g) xor SHA1(N) as the protocol fixes it.
constexpr Bytes20 kI = {0x6c, 0x0e, 0x97, 0xed, 0x0a, 0xf9, 0x6b, 0xab, 0xb1, 0x58,
                        0x89, 0xeb, 0x8b, 0xba, 0x25, 0xa4, 0xf0, 0x8c, 0x01, 0xf8};

void check(int ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

} // namespace

Bn newBn() {
    Bn n(BN_new());
    if (!n)
        throw std::bad_alloc();
    return n;
}

BnCtx newCtx() {
    BnCtx c(BN_CTX_new());
    if (!c)
        throw std::bad_alloc();
    return c;
}

Bn fromLe(std::span<const uint8_t> bytes) {
    Bn n(BN_lebin2bn(bytes.data(), int(bytes.size()), nullptr));
    if (!n)
        throw std::bad_alloc();
    return n;
}

Bytes32 toLe32(const BIGNUM* n) {
    Bytes32 out{};
    check(BN_bn2lebinpad(n, out.data(), int(out.size())) == int(out.size()), "number too large");
    return out;
}

Bn modulus() {
    BIGNUM* raw = nullptr;
    check(BN_hex2bn(&raw, kModulusHex) != 0, "BN_hex2bn");
    return Bn(raw);
}

Bn generator() {
    Bn g = newBn();
    check(BN_set_word(g.get(), kGenerator), "BN_set_word");
    return g;
}

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return out;
}

Bytes20 sha1(std::initializer_list<std::span<const uint8_t>> parts) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                &EVP_MD_CTX_free);
    if (!ctx)
        throw std::bad_alloc();
    check(EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr), "EVP_DigestInit_ex");
    for (auto p : parts)
        check(EVP_DigestUpdate(ctx.get(), p.data(), p.size()), "EVP_DigestUpdate");
    Bytes20 out{};
    unsigned int len = 0;
    check(EVP_DigestFinal_ex(ctx.get(), out.data(), &len) && len == out.size(),
          "EVP_DigestFinal_ex");
    return out;
}

namespace {
std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
} // namespace

Bytes20 credentialsHash(std::string_view user, std::string_view password) {
    std::string text = upperAscii(user) + ":" + upperAscii(password);
    Bytes20 h = sha1({bytesOf(text)});
    OPENSSL_cleanse(text.data(), text.size());
    return h;
}

Bn privateKey(const Bytes32& salt, const Bytes20& credentials) {
    Bytes20 h = sha1({salt, credentials});
    Bn x = fromLe(h);
    OPENSSL_cleanse(h.data(), h.size());
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    return x;
}

Bn powG(const BIGNUM* e, BN_CTX* ctx) {
    Bn r = newBn();
    check(BN_mod_exp(r.get(), generator().get(), e, modulus().get(), ctx), "BN_mod_exp");
    return r;
}

Bn reduceLe(const Bytes32& bytes, BN_CTX* ctx) {
    Bn raw = fromLe(bytes);
    Bn r = newBn();
    check(BN_nnmod(r.get(), raw.get(), modulus().get(), ctx), "BN_nnmod");
    BN_set_flags(r.get(), BN_FLG_CONSTTIME);
    return r;
}

uint32_t scrambler(const Bytes32& B) {
    const Bytes20 h = sha1({B});
    return uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | uint32_t(h[3]);
}

Bytes40 sessionKey(const Bytes32& S) {
    std::array<uint8_t, 16> even{}, odd{};
    for (size_t i = 0; i < 16; ++i) {
        even[i] = S[2 * i];
        odd[i] = S[2 * i + 1];
    }
    const Bytes20 he = sha1({even}), ho = sha1({odd});
    Bytes40 K{};
    for (size_t i = 0; i < 20; ++i) {
        K[2 * i] = he[i];
        K[2 * i + 1] = ho[i];
    }
    OPENSSL_cleanse(even.data(), even.size());
    OPENSSL_cleanse(odd.data(), odd.size());
    return K;
}

Bytes20 clientProof(std::string_view upperUser, const Bytes32& salt, const Bytes32& A,
                    const Bytes32& B, const Bytes40& K) {
    const Bytes20 userHash = sha1({bytesOf(upperUser)});
    return sha1({kI, userHash, salt, A, B, K});
}

Bytes20 serverProof(const Bytes32& A, const Bytes20& M1, const Bytes40& K) {
    return sha1({A, M1, K});
}

} // namespace talvoro::bncs::nls
