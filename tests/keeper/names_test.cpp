// Whom the keeper trusts is exactly the account the server reports: a
// look-alike gets nothing, and only a typed command argument is forgiven a
// trailing "." or ",".
#include "keeperfixture.h"

using namespace talvoro::keeper::testing;

TEST_F(KeeperTest, LookAlikesOfTheMasterAndOfRankedUsersCommandNothing) {
    enter("Keep", 0x08);
    addUser("mod", 100);
    joins("victim");
    for (const QByteArray& speaker : {QByteArray("Boss."), QByteArray("Boss'"), QByteArray("boss,"),
                                      QByteArray("[x]Boss"), QByteArray("mod."), QByteArray("Mod@Northrend"),
                                      QByteArray("*boss")}) {
        says(speaker, "!kick victim");
        drain(10000);
    }
    EXPECT_TRUE(moderation(sent()).isEmpty()) << QByteArray(sent().join(" | ")).constData();
    EXPECT_EQ(auditTrail().first().action, QString()); // nothing recorded
    // The accounts themselves still command.
    says("BOSS", "!kick victim first");
    drain(10000);
    EXPECT_EQ(moderation(sent()), QList<QByteArray>({"/kick victim first"}));
    joins("victim");
    says("Mod", "!kick victim second");
    drain(10000);
    EXPECT_EQ(moderation(sent()).last(), "/kick victim second");
}

TEST_F(KeeperTest, DiabloCharactersBelongToTheirAccountOnDiabloOnly) {
    connections[0].Client = "VD2D";
    enter("Keep", 0x08);
    joins("Sorc*victim");
    says("Amazon*Boss", "!kick victim");
    drain(10000);
    EXPECT_EQ(moderation(sent()), QList<QByteArray>({"/kick Sorc*victim"}));
    connections[0].Client = "RATS";
    enter("Keep", 0x08);
    joins("victim");
    says("Amazon*Boss", "!kick victim");
    drain(10000);
    EXPECT_EQ(moderation(sent()).size(), 1);
}

TEST_F(KeeperTest, OnlyATypedArgumentIsForgivenATrailingDotOrComma) {
    enter("Keep", 0x08);
    struct Case {
        QList<QByteArray> here;
        const char* line;
        const char* sent; // the moderation line, or the store's new key
    };
    const Case cases[] = {
        {{"bob"}, "kick bob.", "/kick bob"},
        {{"bob"}, "kick bob,", "/kick bob"},
        {{"bob", "bob."}, "kick bob.", "/kick bob."},   // the account typed is here: taken as typed
        {{"bob."}, "kick bob.", "/kick bob."},
        {{"bob"}, "kick bob!", "/kick bob!"},           // only . and , are forgiven
        {{}, "add carl. 5", "carl"},
        {{"carl."}, "add carl. 5", "carl."},
    };
    for (const Case& c : cases) {
        enter("Keep", 0x08);
        for (const QByteArray& name : c.here) joins(name);
        const qsizetype before = sent().size();
        op(QString::fromUtf8(c.line));
        drain(10000);
        const QList<QByteArray> out = moderation(sent().mid(before));
        if (QByteArray(c.sent).startsWith('/')) {
            EXPECT_EQ(out, QList<QByteArray>{c.sent}) << c.line;
        } else {
            EXPECT_TRUE(keeper->users().standing(QString::fromUtf8(c.sent), {}, base).rank == 5) << c.line;
            op("rem " + QString::fromUtf8(c.sent));
        }
    }
}

TEST_F(KeeperTest, ProtectBansALookAlikeOfASafeUserAndLeavesTheSafeUser) {
    enter("Keep", 0x08);
    addUser("friend", 0, "S");
    op("protect on");
    for (const QByteArray& name : {QByteArray("friend'"), QByteArray("Friend"), QByteArray("friend."),
                                   QByteArray("friend#2"), QByteArray("friend_"), QByteArray("[x]friend")})
        joins(name);
    drain();
    EXPECT_EQ(moderation(sent()), QList<QByteArray>({"/ban friend' Protected channel.", "/ban friend. Protected channel.",
                                                     "/ban friend_ Protected channel.",
                                                     "/ban [x]friend Protected channel."}));
}
