// Server side of the Battle.net logon computations, for the loopback test
// server and the logon tests: checks a client's legacy proof and runs the
// server half of the NLS (SRP) exchange with a real verifier check.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace talvoro::testing {

using Hash20 = std::array<uint8_t, 20>;
using Bytes32 = std::array<uint8_t, 32>;

// Legacy logon: the stored form of a password (broken SHA-1 of its lower case),
// as a client sends it in SID_CREATEACCOUNT2.
Hash20 legacyPasswordHash(const std::string& password);

// Legacy logon: the proof is the double hash of the stored password hash.
bool checkLegacyProof(const Hash20& storedPasswordHash, uint32_t clientToken,
                      uint32_t serverToken, const Hash20& proof);

// NLS verifier v = g^x mod N for an account, as a client sends it in
// SID_AUTH_ACCOUNTCREATE (for accounts a test server knows beforehand).
Bytes32 nlsVerifier(const std::string& username, const std::string& password, const Bytes32& salt);

// Server half of the NLS exchange for one account (all byte arrays in wire order).
class NlsServerSession {
public:
    NlsServerSession(std::string username, const Bytes32& salt, const Bytes32& verifier);
    // Fixes the server's private value b (little-endian bytes) for known answers.
    void setPrivateB(const Bytes32& b);
    // Server's public value B for the client's A; draws b at random unless fixed.
    Bytes32 publicB(const Bytes32& clientA);
    // True when the client's proof M1 matches; fills the server proof M2.
    // False (M2 untouched) before publicB or when A is 0 mod N.
    bool checkProof(const Hash20& clientM1, Hash20& serverM2);

private:
    std::string username_;
    Bytes32 salt_{}, verifier_{}, b_{}, A_{}, B_{};
    bool bFixed_ = false;
    bool hasB_ = false;
};

} // namespace talvoro::testing
