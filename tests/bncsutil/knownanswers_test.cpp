// Known answers of the logon computations, byte for byte in wire order.
#include "bncsutil/bncsutil.h"
#include "bncsutil/bncsutil_testing.h"
#include "nlsmath.h"
#include "testhex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace talvoro::testing;

namespace {

struct NlsDeleter {
    void operator()(nls_t* p) const { nls_free(p); }
};
using Nls = std::unique_ptr<nls_t, NlsDeleter>;

const char* const kV = "c595b1406978d65527758369b544e8cf7369b7e140c2ce80f244cc6224fdc0ee";
const char* const kA = "3304e498d605dc2f79f8fb17fa7a4f97ffd57346aa173d4f1c5e991bc9c18023";
const char* const kB = "b660511cf4acd37b087571b1a6cbb27ed4d0867d1e91d2f60197e3e3af060d9f";
const char* const kK =
    "1b93ee1cdf6fb7d1bcc90af46cca3d7b509e193b6dee8b632effd77bbfc3feefee03dad97bfa8c56";
const char* const kM1 = "d3b13b7182a11d10a8257e37a3a569e1256e6c8e";
const char* const kM2 = "cc631af1d6b27eda5018fa2bd90b6550cc18b351";

Nls knownHandle(const char* user = "robot", const char* pass = "secret") {
    Nls h(nls_init(user, pass));
    const auto a = counting<32>(0x21);
    nls_test_set_private(h.get(), chars(a));
    return h;
}

} // namespace

TEST(LegacyHash, PasswordHashKnownAnswers) {
    struct Case {
        const char* password;
        const char* hex;
    } cases[] = {
        {"password", "ecc80d1d76e758c0b9da8c25ff106aff8e242916"},
        {"Test123", "b3ff6e36423872e21cd892bdf4dd2542f8312cad"},
        {"TEST123", "b3ff6e36423872e21cd892bdf4dd2542f8312cad"}, // case folds
        {"", "0123456789abcdeffedcba9876543210f0e1d2c3"},
        {"abcdefghijklmnopqrstuvwxyz1234", "143bd3cbd02e6964b273cd8ffd6455161318093e"},
    };
    for (const auto& c : cases) {
        char out[20];
        std::memset(out, 0xAA, sizeof out);
        hashPassword(c.password, out);
        EXPECT_EQ(toHex(out, 20), c.hex) << '"' << c.password << '"';
    }
}

TEST(LegacyHash, DoubleHashKnownAnswers) {
    struct Case {
        const char* password;
        uint32_t clientToken, serverToken;
        const char* hex;
    } cases[] = {
        {"password", 0, 0x12345678, "c73a13912736fe80d3bb7097dd1bb1ec458b7208"},
        {"Test123", 0, 0xDEADBEEF, "75241caf1a9be00ca42623ee7638aade34592494"},
    };
    for (const auto& c : cases) {
        char out[20] = {};
        doubleHashPassword(c.password, c.clientToken, c.serverToken, out);
        EXPECT_EQ(toHex(out, 20), c.hex) << '"' << c.password << '"';
    }
}

TEST(LegacyHash, PasswordsLongerThanOneBlockUseEveryBlock) {
    const std::string base(64, 'x');
    char one[20], two[20];
    hashPassword(base.c_str(), one);
    hashPassword((base + "y").c_str(), two);
    EXPECT_NE(toHex(one, 20), toHex(two, 20));
}

extern "C" int c_host_logon_calls(char* hash20, char* A32);

TEST(CHost, CallsWorkFromPlainC) {
    char hash[20] = {}, A[32] = {};
    ASSERT_EQ(c_host_logon_calls(hash, A), 1);
    EXPECT_EQ(toHex(hash, 20), "ecc80d1d76e758c0b9da8c25ff106aff8e242916");
    EXPECT_NE(toHex(A, 32), std::string(64, '0'));
}

TEST(Version, TextFitsAndIsNotOutdated) {
    char out[12];
    std::memset(out, 0x7F, sizeof out);
    const int n = bncsutil_getVersionString(out);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, 12);
    const std::string text(out, size_t(n));
    EXPECT_EQ(text, "1.4.0");
    EXPECT_GE(text.compare("1.3.0"), 0); // the robot's plain character comparison
}

TEST(NlsKnownAnswers, AccountCreatePayload) {
    Nls h = knownHandle();
    const auto salt = counting<32>(0x01);
    nls_test_set_salt(h.get(), chars(salt));

    char buf[70];
    ASSERT_EQ(nls_account_create(h.get(), buf, sizeof buf), 70u);
    EXPECT_EQ(toHex(buf, 70), toHex(salt.data(), 32) + kV + "726f626f7400");
}

TEST(NlsKnownAnswers, ClientKeyAndProof) {
    const auto salt = counting<32>(0x01);
    const auto B = fromHex<32>(kB);
    // Account name and password are upper-cased before hashing.
    for (auto [user, pass] : {std::pair{"robot", "secret"}, {"ROBOT", "Secret"}}) {
        Nls h = knownHandle(user, pass);
        char A[32], M1[20];
        nls_get_A(h.get(), A);
        EXPECT_EQ(toHex(A, 32), kA) << user;
        nls_get_M1(h.get(), M1, chars(B), chars(salt));
        EXPECT_EQ(toHex(M1, 20), kM1) << user;
    }
}

TEST(NlsKnownAnswers, ScramblerKeyAndServerProof) {
    using namespace talvoro::bncs::nls;
    EXPECT_EQ(scrambler(fromHex<32>(kB)), 0x6FF76D4Au);
    const auto K = fromHex<40>(kK);
    EXPECT_EQ(toHex(clientProof("ROBOT", counting<32>(0x01), fromHex<32>(kA), fromHex<32>(kB), K)
                        .data(),
                    20),
              kM1);
    EXPECT_EQ(toHex(serverProof(fromHex<32>(kA), fromHex<20>(kM1), K).data(), 20), kM2);
}
