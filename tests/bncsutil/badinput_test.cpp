// Misuse of the C calls never crashes and never passes for success.
#include "bncsutil/bncsutil.h"
#include "bncsutil/bncsutil_testing.h"
#include "nlsmath.h"
#include "testhex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace talvoro::testing;
using talvoro::bncs::nls::Bytes32;

namespace {

struct NlsDeleter {
    void operator()(nls_t* p) const { nls_free(p); }
};
using Nls = std::unique_ptr<nls_t, NlsDeleter>;

const std::string kHuge(1 << 20, 'n');

bool allZero(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

} // namespace

TEST(BadInput, NullArgumentsWriteNothing) {
    char out[32];
    std::memset(out, 0x5A, sizeof out);
    const std::string untouched(out, sizeof out);

    EXPECT_EQ(bncsutil_getVersionString(nullptr), 0);
    hashPassword(nullptr, out);
    hashPassword("x", nullptr);
    doubleHashPassword(nullptr, 1, 2, out);
    doubleHashPassword("x", 1, 2, nullptr);
    EXPECT_EQ(nls_init(nullptr, "pw"), nullptr);
    EXPECT_EQ(nls_init("user", nullptr), nullptr);
    nls_get_A(nullptr, out);
    EXPECT_EQ(nls_account_create(nullptr, out, sizeof out), 0u);
    nls_test_set_private(nullptr, out);
    nls_test_set_salt(nullptr, out);
    nls_free(nullptr);
    EXPECT_EQ(std::string(out, sizeof out), untouched);

    Nls h(nls_init("user", "pw"));
    nls_get_A(h.get(), nullptr);
    nls_get_M1(h.get(), nullptr, out, out);
    EXPECT_EQ(nls_account_create(h.get(), nullptr, 100), 0u);
    nls_test_set_private(h.get(), nullptr);
    nls_test_set_salt(h.get(), nullptr);
    EXPECT_EQ(std::string(out, sizeof out), untouched);

    // A refused proof is all zero, never left as whatever the buffer held.
    const auto B = counting<32>(1);
    char M1[20];
    std::memset(M1, 0x5A, sizeof M1);
    nls_get_M1(nullptr, M1, chars(B), chars(B));
    EXPECT_TRUE(allZero(M1, 20));
    std::memset(M1, 0x5A, sizeof M1);
    nls_get_M1(h.get(), M1, nullptr, chars(B));
    EXPECT_TRUE(allZero(M1, 20));
    std::memset(M1, 0x5A, sizeof M1);
    nls_get_M1(h.get(), M1, chars(B), nullptr);
    EXPECT_TRUE(allZero(M1, 20));
}

TEST(BadInput, ServerKeyZeroModNIsRefused) {
    const Bytes32 zero{};
    const Bytes32 N = talvoro::bncs::nls::toLe32(talvoro::bncs::nls::modulus().get());
    const auto salt = counting<32>(1);
    for (const Bytes32& B : {zero, N}) {
        Nls h(nls_init("robot", "secret"));
        char A[32], M1[20];
        nls_get_A(h.get(), A);
        std::memset(M1, 0x5A, sizeof M1);
        nls_get_M1(h.get(), M1, chars(B), chars(salt));
        EXPECT_TRUE(allZero(M1, 20)) << toHex(B.data(), 32);
    }
}

TEST(BadInput, ProofBeforeClientKeyUsesTheSameKeyLater) {
    Nls h(nls_init("robot", "secret"));
    const auto B = counting<32>(0x80), salt = counting<32>(1);
    char early[20], late[20], A1[32], A2[32];
    nls_get_M1(h.get(), early, chars(B), chars(salt));
    EXPECT_FALSE(allZero(early, 20));
    nls_get_A(h.get(), A1);
    nls_get_A(h.get(), A2);
    nls_get_M1(h.get(), late, chars(B), chars(salt));
    EXPECT_EQ(toHex(A1, 32), toHex(A2, 32));
    EXPECT_EQ(toHex(early, 20), toHex(late, 20));
}

TEST(BadInput, OverlongNamesAndPasswords) {
    char h1[20], h2[20];
    hashPassword(kHuge.c_str(), h1);
    doubleHashPassword(kHuge.c_str(), 1, 2, h2);
    EXPECT_NE(toHex(h1, 20), toHex(h2, 20));

    Nls h(nls_init(kHuge.c_str(), kHuge.c_str()));
    ASSERT_TRUE(h);
    std::vector<char> buf(kHuge.size() + 65);
    EXPECT_EQ(nls_account_create(h.get(), buf.data(), buf.size()), buf.size());
    EXPECT_EQ(std::string(buf.data() + 64), kHuge);
    char A[32], M1[20];
    nls_get_A(h.get(), A);
    const auto B = counting<32>(0x80);
    nls_get_M1(h.get(), M1, chars(B), chars(B));
    EXPECT_FALSE(allZero(M1, 20));
}

TEST(BadInput, AccountCreateBufferTooSmall) {
    Nls h(nls_init("robot", "secret"));
    for (unsigned long size : {0ul, 1ul, 64ul, 69ul}) {
        std::vector<char> buf(70, 'Q');
        EXPECT_EQ(nls_account_create(h.get(), buf.data(), size), 0u) << size;
        EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(70, 'Q')) << size;
    }
    // A larger buffer is fine; only the payload is written.
    std::vector<char> buf(100, 'Q');
    EXPECT_EQ(nls_account_create(h.get(), buf.data(), buf.size()), 70u);
    EXPECT_EQ(buf[70], 'Q');
}
