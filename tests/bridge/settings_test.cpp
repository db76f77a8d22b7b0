// [IRC] and [Discord] as the bridge reads them, and the secret files beside
// Config.ini: refused when others may read them, never shown.
#include "bridgesettings.h"
#include "fakes.h"
#include "passwordvault.h"
#include "secretfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::bridge;
using namespace talvoro::testing;

namespace {

void writeSecret(const QString& path, const QByteArray& text, QFile::Permissions mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    ASSERT_TRUE(f.setPermissions(mode));
}

const QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

TEST(BridgeSettings, ReadsTheIssuesKeysWithTheirTrailingComments) {
    MemorySettings s;
    s.writeSetting("IRC", "Enabled", "True");
    s.writeSetting("IRC", "Server", "irc.example.net:6697   ; host:port");
    s.writeSetting("IRC", "TLS", "True                      ; False for a plain connection");
    s.writeSetting("IRC", "Nick", "talvoro                  ; another is tried");
    s.writeSetting("IRC", "Channel", "#example              ; the IRC channel");
    s.writeSetting("IRC", "Joins", "False");
    const IrcSettings irc = readIrcSettings(s, QDir::tempPath(), nullptr);
    EXPECT_EQ(irc.error, QString());
    EXPECT_EQ(irc.config.host, "irc.example.net");
    EXPECT_EQ(irc.config.port, 6697);
    EXPECT_TRUE(irc.config.tls);
    EXPECT_EQ(irc.config.nick, "talvoro");
    EXPECT_EQ(irc.config.channel, "#example");
    EXPECT_FALSE(irc.joins);
    // Defaults: a host alone takes the port of its kind of link.
    s.writeSetting("IRC", "Server", "[::1]");
    s.writeSetting("IRC", "TLS", "False");
    const IrcSettings plain = readIrcSettings(s, QDir::tempPath(), nullptr);
    EXPECT_EQ(plain.config.host, "::1");
    EXPECT_EQ(plain.config.port, 6667);
}

TEST(BridgeSettings, RefusesWhatCannotWorkWithOneClearReason) {
    const struct {
        const char* key;
        const char* value;
        const char* error;
    } cases[] = {
        {"Server", "irc.example.net:99999", "[IRC] Server \"irc.example.net:99999\" is not host:port"},
        {"Server", "", "[IRC] Server \"\" is not host:port"},
        {"Nick", "9lives", "[IRC] Nick \"9lives\" is not a nick IRC takes"},
        {"Nick", "two words", "[IRC] Nick \"two words\" is not a nick IRC takes"},
        {"Channel", "example", "[IRC] Channel \"example\" is not an IRC channel (#name)"},
        {"Channel", "#a,#b", "[IRC] Channel \"#a,#b\" is not an IRC channel (#name)"},
    };
    for (const auto& c : cases) {
        MemorySettings s;
        s.writeSetting("IRC", "Enabled", "True");
        s.writeSetting("IRC", "Server", "irc.example.net");
        s.writeSetting("IRC", "Channel", "#ok");
        s.writeSetting("IRC", c.key, c.value);
        EXPECT_EQ(readIrcSettings(s, QDir::tempPath(), nullptr).error, QString::fromUtf8(c.error)) << c.value;
    }
    MemorySettings off;
    off.writeSetting("IRC", "Server", "nonsense:::");
    EXPECT_EQ(readIrcSettings(off, QDir::tempPath(), nullptr).error, QString()) << "a network that is off is not judged";
}

TEST(SecretFile, TakesAPrivateFileAndRefusesOneOthersCanRead) {
    QTemporaryDir home, keys;
    PasswordVault vault(keys.path());
    writeSecret(home.filePath("DiscordToken"), "MTk4NjIy.token.value\nsecond line ignored\n", kPrivate);
    QString error;
    EXPECT_EQ(readSecretFile(home.path(), "DiscordToken", "[Discord] TokenFile", &vault, &error), "MTk4NjIy.token.value");

    for (QFile::Permissions loose : {kPrivate | QFile::ReadGroup, kPrivate | QFile::ReadOther, kPrivate | QFile::WriteOther}) {
        writeSecret(home.filePath("DiscordToken"), "MTk4NjIy.token.value\n", loose);
        error.clear();
        EXPECT_FALSE(readSecretFile(home.path(), "DiscordToken", "[Discord] TokenFile", &vault, &error));
        EXPECT_TRUE(error.contains("can be read by others; refused")) << error.toStdString();
        EXPECT_FALSE(error.contains("token.value")) << "the secret in an error line";
    }
    // The protected form of the account password opens with this user's key only.
    const std::optional<QString> sealed = vault.protect("irc-pass");
    ASSERT_TRUE(sealed);
    writeSecret(home.filePath("irc-password"), sealed->toUtf8() + "\n", kPrivate);
    EXPECT_EQ(readSecretFile(home.path(), "irc-password", "[IRC] PasswordFile", &vault, &error), "irc-pass");
    QTemporaryDir otherKeys;
    PasswordVault other(otherKeys.path());
    EXPECT_FALSE(readSecretFile(home.path(), "irc-password", "[IRC] PasswordFile", &other, &error));
    EXPECT_TRUE(error.contains("cannot open")) << error.toStdString();
    // Missing and empty files say so.
    EXPECT_FALSE(readSecretFile(home.path(), "nope", "[Discord] TokenFile", &vault, &error));
    EXPECT_TRUE(error.startsWith("[Discord] TokenFile ")) << error.toStdString();
    writeSecret(home.filePath("empty"), "\n", kPrivate);
    EXPECT_FALSE(readSecretFile(home.path(), "empty", "[Discord] TokenFile", &vault, &error));
    EXPECT_TRUE(error.endsWith("is empty"));
}

TEST(BridgeSettings, DiscordWithoutItsNetworkOrTokenIsRefusedNotRun) {
    QTemporaryDir home;
    MemorySettings s;
    s.writeSetting("Discord", "Enabled", "True");
    s.writeSetting("Discord", "Channel", "123456789012345678");
    s.writeSetting("Discord", "TokenFile", "DiscordToken");
    DiscordSettings d = readDiscordSettings(s, home.path(), nullptr);
    EXPECT_TRUE(d.error.startsWith("[Discord] TokenFile ")) << d.error.toStdString();
    writeSecret(home.filePath("DiscordToken"), "abc.def\n", kPrivate);
    d = readDiscordSettings(s, home.path(), nullptr);
    EXPECT_EQ(d.error, QString());
    EXPECT_EQ(d.token, "abc.def");
    EXPECT_EQ(d.api, "https://discord.com/api/v10");
}
