#include "bnetauth.h"

#include "nlsmath.h"
#include "xsha1.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace talvoro::testing {

using namespace talvoro::bncs;
using namespace talvoro::bncs::nls;

Hash20 legacyPasswordHash(const std::string& password) {
    return bncs::legacyPasswordHash(password);
}

bool checkLegacyProof(const Hash20& storedPasswordHash, uint32_t clientToken,
                      uint32_t serverToken, const Hash20& proof) {
    const Hash20 expected = legacyProof(clientToken, serverToken, storedPasswordHash);
    return CRYPTO_memcmp(expected.data(), proof.data(), proof.size()) == 0;
}

Bytes32 nlsVerifier(const std::string& username, const std::string& password,
                    const Bytes32& salt) {
    BnCtx ctx = newCtx();
    const Bn x = privateKey(salt, credentialsHash(username, password));
    return toLe32(powG(x.get(), ctx.get()).get());
}

NlsServerSession::NlsServerSession(std::string username, const Bytes32& salt,
                                   const Bytes32& verifier)
    : username_(std::move(username)), salt_(salt), verifier_(verifier) {}

void NlsServerSession::setPrivateB(const Bytes32& b) {
    b_ = b;
    bFixed_ = true;
}

Bytes32 NlsServerSession::publicB(const Bytes32& clientA) {
    A_ = clientA;
    if (!bFixed_ && RAND_bytes(b_.data(), int(b_.size())) != 1)
        throw std::runtime_error("no random bytes");
    // B = (v + g^b) mod N: this variant has no multiplier on v.
    BnCtx ctx = newCtx();
    const Bn b = reduceLe(b_, ctx.get());
    const Bn gb = powG(b.get(), ctx.get());
    Bn B = newBn();
    if (!BN_mod_add(B.get(), fromLe(verifier_).get(), gb.get(), modulus().get(), ctx.get()))
        throw std::runtime_error("BN_mod_add");
    B_ = toLe32(B.get());
    hasB_ = true;
    return B_;
}

bool NlsServerSession::checkProof(const Hash20& clientM1, Hash20& serverM2) {
    if (!hasB_)
        return false;
    BnCtx ctx = newCtx();
    const Bn N = modulus();
    Bn A = newBn();
    if (!BN_nnmod(A.get(), fromLe(A_).get(), N.get(), ctx.get()))
        throw std::runtime_error("BN_nnmod");
    if (BN_is_zero(A.get()))
        return false;

    // S = (A * v^u)^b mod N
    Bn u = newBn(), vu = newBn(), base = newBn(), S = newBn();
    if (!BN_set_word(u.get(), scrambler(B_)) ||
        !BN_mod_exp(vu.get(), fromLe(verifier_).get(), u.get(), N.get(), ctx.get()) ||
        !BN_mod_mul(base.get(), A.get(), vu.get(), N.get(), ctx.get()) ||
        !BN_mod_exp(S.get(), base.get(), reduceLe(b_, ctx.get()).get(), N.get(), ctx.get()))
        throw std::runtime_error("BN arithmetic");

    const Bytes40 K = sessionKey(toLe32(S.get()));
    const Hash20 expected = clientProof(upperAscii(username_), salt_, A_, B_, K);
    if (CRYPTO_memcmp(expected.data(), clientM1.data(), clientM1.size()) != 0)
        return false;
    serverM2 = serverProof(A_, clientM1, K);
    return true;
}

} // namespace talvoro::testing
