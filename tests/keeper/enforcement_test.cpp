// Enforcement with the ops the robot has: ban where it may ban, kick where it
// may only kick, record where it may do neither; the server's answers read
// back into the audit trail; a raid under protect within the server's quota.
#include "keeperfixture.h"

#include "quotamodel.h"

using namespace talvoro::keeper::testing;
using talvoro::testing::ServerQuotaModel;

TEST_F(KeeperTest, ABannedJoinerIsBannedKickedOrRecordedAsTheRobotsFlagsAllow) {
    struct Case {
        uint32_t flags;
        QByteArray expected; // "" = nothing sent
        const char* result;
    };
    const std::vector<Case> cases = {
        {0x08, "/ban mallory Spammer.", ""},                 // operator
        {0x01, "/ban mallory Spammer.", ""},                 // administrator
        {0x02, "/kick mallory#2 Spammer.", ""},              // tempOP: kick only
        {0x00, "", "not done: the robot has no ops here"},   // nothing: the record stays
    };
    for (const Case& c : cases) {
        packets.clear();
        enter("Keep", c.flags);
        op("ban mallory Spammer.");
        drain(2000);
        event(kInfo, "", "mallory has been banned by Zorva (Spammer.)."); // an operator bans at once
        packets.clear();
        joins("mallory#2"); // a second logon of the same account is caught too
        drain(20000);
        if (c.expected.isEmpty())
            EXPECT_TRUE(moderation(sent()).isEmpty()) << c.flags;
        else
            EXPECT_EQ(moderation(sent()), QList<QByteArray>{c.expected}) << c.flags;
        if (*c.result) {
            const auto trail = auditTrail();
            ASSERT_FALSE(trail.isEmpty());
            EXPECT_EQ(trail.first().result, c.result);
            EXPECT_EQ(trail.first().actor, "banlist");
            EXPECT_EQ(trail.first().target, "mallory");
        }
        op("unban mallory");
        event(kLeave, "mallory#2", "");
    }
}

TEST_F(KeeperTest, SafeBeatsBannedAndRanksAreNeverTouchedByProtection) {
    enter("Keep", 0x08);
    addUser("friend", 0, "BS");
    addUser("trusted", 5);
    op("ban *i* raid");
    op("protect on");
    packets.clear();
    joins("friend");
    joins("trusted");
    joins("boss"); // the master
    joins("sid");
    drain(30000);
    EXPECT_EQ(moderation(sent()), QList<QByteArray>({"/ban sid raid"}));
}

TEST_F(KeeperTest, TheServersAnswersAreRecordedAndFailuresAnsweredToTheCommander) {
    enter("Keep", 0x02); // tempOP
    addUser("mod", 60);
    joins("pest");
    whispers("mod", "!kick pest go away");
    drain(2000);
    ASSERT_EQ(moderation(sent()), QList<QByteArray>({"/kick pest go away"}));
    // The server refuses (another language would not matter: the kind decides).
    event(kError, "", "Vous devez etre au moins tempOP.");
    drain(2000);
    EXPECT_EQ(sent().last(), "/w mod kick pest failed: refused: Vous devez etre au moins tempOP.");
    EXPECT_EQ(auditTrail().first().result, "refused: Vous devez etre au moins tempOP.");
    EXPECT_EQ(auditTrail().first().actor, "mod");
    EXPECT_EQ(auditTrail().first().reason, "go away");

    whispers("mod", "!kick pest again");
    drain(2000);
    event(kInfo, "", "pest has been kicked by Zorva (again).");
    event(kLeave, "pest", "");
    drain(2000);
    EXPECT_EQ(auditTrail().first().result, "done: pest has been kicked by Zorva (again).");
    EXPECT_FALSE(sent().last().contains("failed"));

    // No answer at all is recorded too.
    joins("pest");
    whispers("mod", "!kick pest");
    drain(30000);
    EXPECT_EQ(auditTrail().first().result, "no answer from the server");
    EXPECT_EQ(keeper->pendingActions(), 0);
}

TEST_F(KeeperTest, GainingOpsReappliesTheBanListAndAKickForSomeoneGoneIsTakenBack) {
    enter("Keep", 0);
    op("ban alpha");
    op("ban beta x");
    op("ban gam* masks stay with the robot");
    joins("gamma");
    drain(10000);
    EXPECT_TRUE(moderation(sent()).isEmpty());
    packets.clear();
    robotFlags(0x08); // an admin made the robot an operator
    drain(60000);
    QList<QByteArray> lines = moderation(sent());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, QList<QByteArray>({"/ban alpha", "/ban beta x", "/ban gamma masks stay with the robot"}));

    // tempOP only: a queued kick for someone who leaves first is never sent.
    enter("Other", 0x02);
    addUser("mod", 60);
    for (int i = 0; i < 8; ++i) joins("r" + QByteArray::number(i));
    packets.clear();
    for (int i = 0; i < 8; ++i) whispers("mod", "!kick r" + QByteArray::number(i));
    event(kLeave, "r7", "");
    drain(60000);
    const QList<QByteArray> kicks = moderation(sent());
    EXPECT_EQ(kicks.size(), 7);
    EXPECT_FALSE(kicks.contains("/kick r7"));
}

TEST_F(KeeperTest, ARaidOf200JoinersUnderProtectIsHandledBeforeChatterWithoutTrippingTheQuota) {
    store.writeSetting("Stored", "QueueAge", "3600"); // so the chatter is still worth saying after the raid
    enter("Keep", 0x08);
    addUser("friend", 0, "S");
    op("protect on");
    packets.clear();
    sendTicks.clear();
    for (int i = 0; i < 200; ++i) joins(i % 50 == 0 ? QByteArray("friend") : "raider" + QByteArray::number(i));
    says("boss", "!say chatter waits its turn");
    drain(20 * 60 * 1000);
    const QList<QByteArray> lines = sent();
    const QList<QByteArray> bans = moderation(lines);
    EXPECT_EQ(bans.size(), 196); // every joiner but the 4 visits of the safe one
    QSet<QByteArray> unique(bans.begin(), bans.end());
    EXPECT_EQ(unique.size(), 196);
    // The chatter line went after every ban.
    EXPECT_EQ(lines.indexOf("chatter waits its turn"), lines.size() - 1);
    // The server would have let every line through.
    ServerQuotaModel server;
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(server.line(int64_t(sendTicks[i]), lines[i].size()), ServerQuotaModel::Verdict::Passed)
            << "line " << i << ": " << lines[i].constData();
    EXPECT_EQ(auditTrail().size(), 197); // 196 bans and "protect on"
}

TEST_F(KeeperTest, IdleKickTakesOnlyTheSilentWhoAreNotSafe) {
    store.writeSetting("Keeper", "IdleKick", "1");
    keeper->reload();
    settings.operate = false;
    enter("Keep", 0x02);
    addUser("trusted", 5);
    joins("sleepy");
    joins("talker");
    joins("trusted");
    clock.advance(50000);
    says("talker", "still here");
    packets.clear();
    clock.advance(20000);
    EXPECT_EQ(moderation(sent()), QList<QByteArray>({"/kick sleepy Idle."}));
}
