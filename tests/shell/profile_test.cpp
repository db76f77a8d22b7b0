#include "profile.h"
#include "shelltestutil.h"
#include "textroutines.h"

#include <gtest/gtest.h>

using namespace talvoro;
using talvoro::testing::fileBytes;
using talvoro::testing::HomeDir;

namespace {

const QByteArray kFixture = "; settings\r\n"
                            "[Talvoro]\r\n"
                            "Username = Username\r\n"
                            "Home=Home\r\n"
                            "  Server =   127.0.0.1   \r\n"
                            "Empty=\r\n"
                            "Long=" + QByteArray(300, 'x') + "\r\n"
                            "\r\n"
                            "[stored]\r\n"
                            "LOGGING=true\r\n"
                            "Channel=12abc\r\n";

TEST(Profile, ReadsWithPrivateProfileRules) {
    HomeDir home(kFixture);
    Profile p(home.configPath());
    struct Case {
        const char* section;
        const char* key;
        QString expected;
    } cases[] = {
        {"TALVORO", "username", "Username"}, // differs from the key name in case only
        {"Talvoro", "Username", ""},          // equal to its own key name
        {"talvoro", "Home", ""},
        {"Talvoro", "SERVER", "127.0.0.1"},   // trimmed
        {"Talvoro", "Empty", ""},
        {"Talvoro", "Long", QString(254, 'x')},
        {"Talvoro", "Missing", ""},
        {"Nowhere", "Home", ""},
        {"Stored", "logging", "true"},
        {"Stored", "Channel", "12abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.readSetting(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

TEST(Profile, MissingFileReadsEmptyAndFirstWriteCreatesIt) {
    HomeDir home;
    Profile p(home.configPath());
    EXPECT_EQ(p.readSetting("Talvoro", "Server"), "");
    p.writeSetting("Talvoro", "Server", "127.0.0.1");
    EXPECT_EQ(fileBytes(home.configPath()), "[Talvoro]\r\nServer=127.0.0.1\r\n");
}

TEST(Profile, WriteChangesOnlyTheLineConcerned) {
    HomeDir home(kFixture);
    Profile p(home.configPath());
    p.writeSetting("talvoro", "server", "useast.battle.net");
    QByteArray expected = kFixture;
    expected.replace("  Server =   127.0.0.1   \r\n", "server=useast.battle.net\r\n");
    EXPECT_EQ(fileBytes(home.configPath()), expected);
}

TEST(Profile, RewriteValueChangesTheValueAlone) {
    HomeDir home(kFixture);
    Profile p(home.configPath());
    EXPECT_TRUE(p.rewriteValue("talvoro", "server", "useast"));
    QByteArray expected = kFixture;
    expected.replace("  Server =   127.0.0.1   \r\n", "  Server =   useast   \r\n");
    EXPECT_EQ(fileBytes(home.configPath()), expected);
    EXPECT_TRUE(p.rewriteValue("Talvoro", "Empty", "now"));
    expected.replace("Empty=\r\n", "Empty=now\r\n");
    EXPECT_EQ(fileBytes(home.configPath()), expected);
    // A key that is not there is not made.
    EXPECT_FALSE(p.rewriteValue("Talvoro", "Password", "x"));
    EXPECT_FALSE(p.rewriteValue("Nowhere", "Server", "x"));
    EXPECT_EQ(fileBytes(home.configPath()), expected);
}

TEST(Profile, NewKeyJoinsItsSectionAndNewSectionGoesLast) {
    HomeDir home("[A]\nx=1\n\n[B]\ny=2");
    Profile p(home.configPath());
    p.writeSetting("a", "z", "3");
    p.writeSetting("C", "w", "4");
    p.writeSetting("b", "v", "5");
    // The file's own "\n" line ends are kept; a last line without one gets one.
    EXPECT_EQ(fileBytes(home.configPath()), "[A]\nx=1\nz=3\n\n[B]\ny=2\nv=5\n[C]\nw=4\n");
    EXPECT_EQ(p.readSetting("A", "Z"), "3");
    EXPECT_EQ(p.readSetting("c", "W"), "4");
}

TEST(Profile, TextIsWindows1252BothWays) {
    HomeDir home;
    Profile p(home.configPath());
    p.writeSetting("Talvoro", "Home", QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
    EXPECT_EQ(fileBytes(home.configPath()), "[Talvoro]\r\nHome=Caf\xe9 \x80\r\n");
    EXPECT_EQ(p.readSetting("Talvoro", "Home"), QString::fromUtf8("Caf\xc3\xa9 \xe2\x82\xac"));
}

TEST(Profile, ALineBreakInAValueCannotAddKeys) {
    HomeDir home;
    Profile p(home.configPath());
    p.writeSetting("Talvoro", "Home", "x\r\n[Commands]\r\nMaster=evil");
    EXPECT_EQ(p.readSetting("Commands", "Master"), "");
    EXPECT_EQ(p.readSetting("Talvoro", "Home"), "x  [Commands]  Master=evil");
}

TEST(Profile, CountersRiseFromTheLeadingNumber) {
    HomeDir home("[Stored]\r\nChannel=12abc\r\nWhispers=\r\nInBot=  7\r\nOdd=-5\r\nFrac=3.9\r\n");
    Profile p(home.configPath());
    const std::pair<const char*, const char*> cases[] = {
        {"Channel", "13"}, {"Whispers", "1"}, {"InBot", "8"},
        {"Odd", "1"},      {"Frac", "4"},     {"Missing", "1"},
    };
    for (auto [key, expected] : cases) {
        raiseCounter(p, "Stored", key);
        EXPECT_EQ(p.readSetting("Stored", key), expected) << key;
    }
}

TEST(TextRoutines, CutAtNulStringToDwordAndParses) {
    EXPECT_EQ(cutAtNul(QByteArray("ab\0cd", 5)), "ab");
    EXPECT_EQ(cutAtNul(QByteArray("abc")), "abc");
    EXPECT_EQ(cutAtNul(QString::fromLatin1("x\0y", 3)), "x");
    EXPECT_EQ(stringToDWORD(QByteArray("\x01\x02\x03\x04\x05", 5)), 0x04030201);
    EXPECT_EQ(stringToDWORD(QByteArray("\xff\xff\xff\xff", 4)), -1);
    EXPECT_EQ(stringToDWORD(QByteArray("abc")), 0);

    EXPECT_DOUBLE_EQ(lenientNumber("12abc"), 12);
    EXPECT_DOUBLE_EQ(lenientNumber(" 2.5ms"), 2.5);
    EXPECT_DOUBLE_EQ(lenientNumber("-3"), -3);
    EXPECT_DOUBLE_EQ(lenientNumber("abc"), 0);
    EXPECT_DOUBLE_EQ(lenientNumber(""), 0);

    const std::pair<const char*, std::optional<bool>> booleans[] = {
        {"True", true}, {"true", true},  {"FALSE", false},      {"1", true},  {"-1", true},
        {"0", false},   {"0.0", false},  {"", std::nullopt},    {"yes", std::nullopt},
        {"1x", std::nullopt},
    };
    for (auto [text, expected] : booleans) EXPECT_EQ(parseBoolean(text), expected) << text;
}

} // namespace
