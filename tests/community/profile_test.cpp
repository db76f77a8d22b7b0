// A profile told in a line or two: what the server left empty is left out,
// its line breaks never reach the channel, and PvPGN's answer for an
// unknown account is recognised.
#include "communitytext.h"
#include "userprofile.h"

#include <gtest/gtest.h>

using namespace talvoro::community;

TEST(ProfileAnswer, TellsWhatIsThereInOneLine) {
    ProfileFields f = profileFields({"", "", "Oslo\r\nNorway", "line one\nline two\t", "31012345 2846421504", "7380", "bob"});
    EXPECT_EQ(f.location, "Oslo Norway");
    ASSERT_TRUE(f.lastLogon);
    EXPECT_EQ(f.lastLogon->date(), QDate(2023, 2, 1));
    EXPECT_EQ(profileAnswer("bob", f, 300), "bob: from Oslo Norway, last logon " +
                                                f.lastLogon->toString("yyyy-MM-dd HH:mm") +
                                                " UTC, 2h 3m logged. line one line two");
    EXPECT_EQ(profileAnswer("amy", profileFields({}), 300), "amy has an empty profile.");
    EXPECT_EQ(profileAnswer("amy", profileFields({"", "", "", "/ban everyone"}), 300), "amy: /ban everyone")
        << "the name comes first: never a line that starts with a slash";
    const QString longOne = profileAnswer("amy", profileFields({"", "", "", QString(600, 'x')}), 100);
    EXPECT_LE(longOne.toUtf8().size(), 100);
    EXPECT_TRUE(longOne.endsWith("..."));
    EXPECT_FALSE(profileFields({"", "", "", "", "not a time", "-5"}).lastLogon);
    EXPECT_FALSE(profileFields({"", "", "", "", "", "-5"}).timeLogged);
}

TEST(ProfileAnswer, PvpgnsOwnProfileForAnUnknownAccountIsNoSuchAccount) {
    EXPECT_TRUE(noSuchAccount(profileFields({"", "", "", "", "", "", "Talvoro"}), "nobody"));
    EXPECT_FALSE(noSuchAccount(profileFields({"", "", "", "", "", "", "Talvoro"}), "TALVORO")) << "asked for itself";
    EXPECT_FALSE(noSuchAccount(profileFields({"", "", "Oslo"}), "bob")) << "another's key stays empty";
}

TEST(CommunityText, NothingSaidCanBeACommand) {
    EXPECT_EQ(speakable("  //ban x\r\n"), "ban x");
    EXPECT_EQ(speakable("a\nb"), "a b");
    EXPECT_EQ(cutToBytes(QString("äöü").repeated(10), 10).toUtf8().size() <= 10, true);
    EXPECT_EQ(cutToBytes("short", 10), "short");
}
