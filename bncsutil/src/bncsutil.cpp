// The exported C calls. Nothing may unwind across this boundary: every call
// catches and turns a failure into its documented quiet result.
#include "bncsutil/bncsutil.h"
#include "bncsutil/bncsutil_testing.h"

#include "nlsmath.h"
#include "xsha1.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include <openssl/crypto.h>
#include <openssl/rand.h>

using namespace talvoro::bncs;
using namespace talvoro::bncs::nls;

struct nls_t {
    std::string username;  // as given: the account-create payload carries it unchanged
    std::string upperUser; // as hashed into M1
    Bytes20 credentials{}; // SHA1("USER:PASS"); the password itself is not kept
    Bn a;                  // private value, drawn at first use
    std::optional<Bytes32> A;
    std::optional<Bytes32> fixedSalt; // test hook only

    ~nls_t() { OPENSSL_cleanse(credentials.data(), credentials.size()); }
};

namespace {

constexpr char kVersion[] = "1.4.0";

Bytes32 copy32(const char* p) {
    Bytes32 out;
    std::memcpy(out.data(), p, out.size());
    return out;
}

Bytes32 randomBytes32() {
    Bytes32 out;
    if (RAND_priv_bytes(out.data(), int(out.size())) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

const Bytes32& publicA(nls_t& nls, BN_CTX* ctx) {
    if (!nls.a) {
        Bytes32 raw = randomBytes32();
        nls.a = reduceLe(raw, ctx);
        OPENSSL_cleanse(raw.data(), raw.size());
    }
    if (!nls.A)
        nls.A = toLe32(powG(nls.a.get(), ctx).get());
    return *nls.A;
}

void computeM1(nls_t& nls, const Bytes32& B, const Bytes32& salt, Bytes20& M1) {
    BnCtx ctx = newCtx();
    const Bn N = modulus();

    Bn Bmod = newBn();
    if (!BN_nnmod(Bmod.get(), fromLe(B).get(), N.get(), ctx.get()))
        throw std::runtime_error("BN_nnmod");
    if (BN_is_zero(Bmod.get()))
        throw std::invalid_argument("server key is 0 mod N");

    const Bytes32 A = publicA(nls, ctx.get());
    const Bn x = privateKey(salt, nls.credentials);
    const Bn v = powG(x.get(), ctx.get());

    // S = (B - v)^(a + u*x) mod N
    Bn base = newBn();
    Bn exponent(BN_dup(x.get()));
    Bn S = newBn();
    if (!exponent || !BN_mod_sub(base.get(), Bmod.get(), v.get(), N.get(), ctx.get()) ||
        !BN_mul_word(exponent.get(), scrambler(B)) ||
        !BN_add(exponent.get(), exponent.get(), nls.a.get()))
        throw std::runtime_error("BN arithmetic");
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp(S.get(), base.get(), exponent.get(), N.get(), ctx.get()))
        throw std::runtime_error("BN_mod_exp");

    Bytes32 Sbytes = toLe32(S.get());
    const Bytes40 K = sessionKey(Sbytes);
    OPENSSL_cleanse(Sbytes.data(), Sbytes.size());
    M1 = clientProof(nls.upperUser, salt, A, B, K);
}

} // namespace

extern "C" {

int bncsutil_getVersionString(char* out12) {
    if (!out12)
        return 0;
    static_assert(sizeof kVersion <= 12);
    std::memcpy(out12, kVersion, sizeof kVersion);
    return int(sizeof kVersion - 1);
}

void hashPassword(const char* password, char* out20) {
    if (!password || !out20)
        return;
    try {
        const Digest20 h = legacyPasswordHash(password);
        std::memcpy(out20, h.data(), h.size());
    } catch (...) {
    }
}

void doubleHashPassword(const char* password, uint32_t clientToken, uint32_t serverToken,
                        char* out20) {
    if (!password || !out20)
        return;
    try {
        const Digest20 h = legacyProof(clientToken, serverToken, legacyPasswordHash(password));
        std::memcpy(out20, h.data(), h.size());
    } catch (...) {
    }
}

nls_t* nls_init(const char* username, const char* password) {
    if (!username || !password)
        return nullptr;
    try {
        auto* nls = new nls_t;
        nls->username = username;
        nls->upperUser = upperAscii(username);
        nls->credentials = credentialsHash(username, password);
        return nls;
    } catch (...) {
        return nullptr;
    }
}

void nls_get_A(nls_t* nls, char* out32) {
    if (!nls || !out32)
        return;
    try {
        BnCtx ctx = newCtx();
        const Bytes32& A = publicA(*nls, ctx.get());
        std::memcpy(out32, A.data(), A.size());
    } catch (...) {
    }
}

void nls_get_M1(nls_t* nls, char* out20, const char* B32, const char* salt32) {
    if (!out20)
        return;
    std::memset(out20, 0, 20); // what every refusal leaves: a proof that cannot verify
    if (!nls || !B32 || !salt32)
        return;
    try {
        Bytes20 M1;
        computeM1(*nls, copy32(B32), copy32(salt32), M1);
        std::memcpy(out20, M1.data(), M1.size());
    } catch (...) {
    }
}

unsigned long nls_account_create(nls_t* nls, char* buf, unsigned long bufSize) {
    if (!nls || !buf)
        return 0;
    const unsigned long needed = nls->username.size() + 65;
    if (bufSize < needed)
        return 0;
    try {
        const Bytes32 salt = nls->fixedSalt ? *nls->fixedSalt : randomBytes32();
        BnCtx ctx = newCtx();
        const Bn x = privateKey(salt, nls->credentials);
        const Bytes32 v = toLe32(powG(x.get(), ctx.get()).get());
        std::memcpy(buf, salt.data(), 32);
        std::memcpy(buf + 32, v.data(), 32);
        std::memcpy(buf + 64, nls->username.c_str(), nls->username.size() + 1);
        return needed;
    } catch (...) {
        return 0;
    }
}

void nls_free(nls_t* nls) {
    delete nls;
}

void nls_test_set_private(nls_t* nls, const char* a32) {
    if (!nls || !a32)
        return;
    try {
        BnCtx ctx = newCtx();
        nls->a = reduceLe(copy32(a32), ctx.get());
        nls->A.reset();
    } catch (...) {
    }
}

void nls_test_set_salt(nls_t* nls, const char* salt32) {
    if (!nls || !salt32)
        return;
    nls->fixedSalt = copy32(salt32);
}

} // extern "C"
