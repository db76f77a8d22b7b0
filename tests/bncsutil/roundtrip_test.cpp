// The client library against the server-side checks the loopback server uses.
#include "bncsutil/bncsutil.h"
#include "bncsutil/bncsutil_testing.h"
#include "bnetauth/bnetauth.h"
#include "testhex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace talvoro::testing;

namespace {

struct NlsDeleter {
    void operator()(nls_t* p) const { nls_free(p); }
};
using Nls = std::unique_ptr<nls_t, NlsDeleter>;

Hash20 hashOf(const char* password) {
    Hash20 h{};
    hashPassword(password, reinterpret_cast<char*>(h.data()));
    return h;
}

Hash20 proofOf(const char* password, uint32_t ct, uint32_t st) {
    Hash20 h{};
    doubleHashPassword(password, ct, st, reinterpret_cast<char*>(h.data()));
    return h;
}

// What a server stores after SID_AUTH_ACCOUNTCREATE.
struct Account {
    std::string name;
    Bytes32 salt{}, verifier{};
};

Account createAccount(nls_t* h, const std::string& name) {
    std::vector<char> buf(name.size() + 65);
    EXPECT_EQ(nls_account_create(h, buf.data(), buf.size()), buf.size());
    Account acc{std::string(buf.data() + 64), {}, {}};
    std::memcpy(acc.salt.data(), buf.data(), 32);
    std::memcpy(acc.verifier.data(), buf.data() + 32, 32);
    return acc;
}

// One NLS logon of client handle h against a server that knows acc.
bool logon(nls_t* h, const Account& acc, Hash20* m2 = nullptr,
           const Bytes32* fixedB = nullptr) {
    NlsServerSession server(acc.name, acc.salt, acc.verifier);
    if (fixedB)
        server.setPrivateB(*fixedB);
    Bytes32 A{};
    nls_get_A(h, reinterpret_cast<char*>(A.data()));
    const Bytes32 B = server.publicB(A);
    Hash20 M1{}, M2{};
    nls_get_M1(h, reinterpret_cast<char*>(M1.data()), chars(B), chars(acc.salt));
    const bool ok = server.checkProof(M1, M2);
    if (m2)
        *m2 = M2;
    return ok;
}

} // namespace

TEST(LegacyRoundTrip, ServerAcceptsRightPasswordOnly) {
    const Hash20 stored = hashOf("Hunter2");
    EXPECT_EQ(stored, legacyPasswordHash("hunter2"));
    EXPECT_TRUE(checkLegacyProof(stored, 0, 0x1234ABCD, proofOf("HUNTER2", 0, 0x1234ABCD)));
    EXPECT_TRUE(checkLegacyProof(stored, 7, 0xFFFFFFFF, proofOf("hunter2", 7, 0xFFFFFFFF)));

    EXPECT_FALSE(checkLegacyProof(stored, 0, 0x1234ABCD, proofOf("hunter3", 0, 0x1234ABCD)));
    // A proof for other tokens (a replayed one) is refused.
    EXPECT_FALSE(checkLegacyProof(stored, 0, 0x1234ABCE, proofOf("hunter2", 0, 0x1234ABCD)));
    EXPECT_FALSE(checkLegacyProof(stored, 0x1234ABCD, 0, proofOf("hunter2", 0, 0x1234ABCD)));
}

TEST(NlsRoundTrip, CreatedAccountLogsOnWithSameHandle) {
    // The robot's new-account course: create, then a second logon on the same handle.
    Nls h(nls_init("Robot", "secret"));
    ASSERT_TRUE(h);
    const Account acc = createAccount(h.get(), "Robot");
    EXPECT_EQ(acc.name, "Robot");
    EXPECT_EQ(acc.verifier, nlsVerifier("ROBOT", "SECRET", acc.salt));

    Hash20 m2{};
    EXPECT_TRUE(logon(h.get(), acc, &m2));
    EXPECT_NE(m2, Hash20{});
    EXPECT_TRUE(logon(h.get(), acc)); // a fresh server b, same client a
}

TEST(NlsRoundTrip, ServerKnownAccountNameCaseDoesNotMatter) {
    const Bytes32 salt = counting<32>(0x50);
    Nls h(nls_init("robot", "Secret"));
    EXPECT_TRUE(logon(h.get(), {"ROBOT", salt, nlsVerifier("robot", "secret", salt)}));
}

TEST(NlsRoundTrip, WrongPasswordOrTamperedProofIsRefused) {
    Nls good(nls_init("robot", "secret"));
    const Account acc = createAccount(good.get(), "robot");

    Nls wrong(nls_init("robot", "secreT1"));
    EXPECT_FALSE(logon(wrong.get(), acc));

    Nls other(nls_init("robot2", "secret")); // same password, other name
    EXPECT_FALSE(logon(other.get(), acc));

    NlsServerSession server(acc.name, acc.salt, acc.verifier);
    Bytes32 A{};
    nls_get_A(good.get(), reinterpret_cast<char*>(A.data()));
    const Bytes32 B = server.publicB(A);
    Hash20 M1{}, M2{};
    nls_get_M1(good.get(), reinterpret_cast<char*>(M1.data()), chars(B), chars(acc.salt));
    M1[19] ^= 1;
    EXPECT_FALSE(server.checkProof(M1, M2));
    EXPECT_EQ(M2, Hash20{});
}

TEST(NlsRoundTrip, ServerRefusesProofBeforeKeyExchangeAndZeroA) {
    const Bytes32 salt = counting<32>(1);
    NlsServerSession server("robot", salt, nlsVerifier("robot", "secret", salt));
    Hash20 M1{}, M2{};
    EXPECT_FALSE(server.checkProof(M1, M2));
    server.publicB(Bytes32{});
    EXPECT_FALSE(server.checkProof(M1, M2));
}

TEST(NlsRoundTrip, TwoHandlesInterleavedDoNotMix) {
    Nls h1(nls_init("first", "one")), h2(nls_init("second", "two"));
    const Account a1 = createAccount(h1.get(), "first");
    const Account a2 = createAccount(h2.get(), "second");
    EXPECT_NE(a1.salt, a2.salt); // salts are drawn per account

    NlsServerSession s1(a1.name, a1.salt, a1.verifier), s2(a2.name, a2.salt, a2.verifier);
    Bytes32 A1{}, A2{};
    nls_get_A(h1.get(), reinterpret_cast<char*>(A1.data()));
    nls_get_A(h2.get(), reinterpret_cast<char*>(A2.data()));
    EXPECT_NE(A1, A2);
    const Bytes32 B2 = s2.publicB(A2), B1 = s1.publicB(A1);
    Hash20 M1a{}, M1b{}, M2{};
    nls_get_M1(h2.get(), reinterpret_cast<char*>(M1b.data()), chars(B2), chars(a2.salt));
    nls_get_M1(h1.get(), reinterpret_cast<char*>(M1a.data()), chars(B1), chars(a1.salt));
    EXPECT_TRUE(s1.checkProof(M1a, M2));
    EXPECT_TRUE(s2.checkProof(M1b, M2));
}

TEST(NlsRoundTrip, FixedPrivateValuesGiveRepeatableExchange) {
    const Bytes32 salt = counting<32>(1);
    const Account acc{"robot", salt, nlsVerifier("robot", "secret", salt)};
    const Bytes32 b = counting<32>(0x61);
    const auto a = counting<32>(0x21);
    Hash20 M2[2];
    for (auto& m2 : M2) {
        Nls h(nls_init("robot", "secret"));
        nls_test_set_private(h.get(), chars(a));
        EXPECT_TRUE(logon(h.get(), acc, &m2, &b));
    }
    EXPECT_EQ(M2[0], M2[1]);
}
