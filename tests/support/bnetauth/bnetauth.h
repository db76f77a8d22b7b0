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

// Legacy logon: the proof is the double hash of the stored password hash.
bool checkLegacyProof(const Hash20& storedPasswordHash, uint32_t clientToken,
                      uint32_t serverToken, const Hash20& proof);

// Server half of the NLS exchange for one account (all byte arrays in wire order).
class NlsServerSession {
public:
    NlsServerSession(std::string username, const Bytes32& salt, const Bytes32& verifier);
    // Fixes the server's private value b (little-endian bytes) for known answers.
    void setPrivateB(const Bytes32& b);
    // Server's public value B for the client's A; draws b at random unless fixed.
    Bytes32 publicB(const Bytes32& clientA);
    // True when the client's proof M1 matches; fills the server proof M2.
    bool checkProof(const Hash20& clientM1, Hash20& serverM2);

private:
    std::string username_;
    Bytes32 salt_{}, verifier_{}, b_{}, A_{}, B_{};
    bool bFixed_ = false;
};

} // namespace talvoro::testing
