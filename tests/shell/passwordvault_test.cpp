#include "passwordvault.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace talvoro;

namespace {

TEST(PasswordVault, ProtectsWithAPrivateKeyFileAndOpensAgain) {
    QTemporaryDir dir;
    const QString keyDir = dir.path() + "/talvoro";
    PasswordVault vault(keyDir);
    const QString stored = vault.protect(QString::fromUtf8("h\xc3\xa9llo world")).value();
    EXPECT_TRUE(stored.startsWith(PasswordVault::kPrefix));
    EXPECT_FALSE(stored.contains("llo"));
    EXPECT_LE(stored.size(), 254);
    EXPECT_NE(vault.protect("same").value(), vault.protect("same").value()); // fresh nonce

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(vault.keyFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(keyDir).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    PasswordVault again(keyDir); // a later run reads the same key
    EXPECT_EQ(again.reveal(stored), QString::fromUtf8("h\xc3\xa9llo world"));
}

TEST(PasswordVault, ClearTextPassesAndDamageIsRefused) {
    QTemporaryDir dir;
    PasswordVault vault(dir.path());
    EXPECT_EQ(vault.reveal("hand written"), "hand written");
    EXPECT_EQ(vault.reveal(""), "");
    EXPECT_EQ(vault.protect(""), "");

    QString stored = vault.protect("secret").value();
    const qsizetype at = qstrlen(PasswordVault::kPrefix) + 20; // inside the sealed bytes
    stored[at] = stored[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(vault.reveal(stored), std::nullopt);
    EXPECT_EQ(vault.reveal(QString(PasswordVault::kPrefix) + "!!notbase64"), std::nullopt);

    QTemporaryDir empty;
    PasswordVault noKey(empty.path() + "/none");
    EXPECT_EQ(noKey.reveal(vault.protect("x").value()), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(empty.path() + "/none")); // reading makes no key
}

TEST(PasswordVault, EnvironmentMovesTheKeyFolder) {
    QTemporaryDir dir;
    qputenv("TALVORO_KEY_DIR", QFile::encodeName(dir.path()));
    PasswordVault vault;
    qunsetenv("TALVORO_KEY_DIR");
    EXPECT_EQ(vault.keyFile(), dir.path() + "/password.key");
}

} // namespace
