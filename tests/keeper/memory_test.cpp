// The channel's memory: seen (bounded per user and in total), the audit
// trail of every moderation action, and undo of the commander's last action.
#include "keeperfixture.h"

using namespace talvoro::keeper::testing;

TEST_F(KeeperTest, SeenTellsTheLastJoinLeaveAndLineAndStaysBounded) {
    store.writeSetting("Keeper", "SeenLimit", "10");
    store.writeSetting("Keeper", "SeenLineLength", "20");
    keeper->reload();
    enter();
    joins("kim");
    clock.advance(60000);
    says("kim", "a line much longer than the twenty characters kept");
    clock.advance(60000);
    event(kLeave, "kim", "");
    clock.advance(3 * 60000);
    op("seen Kim#2");
    EXPECT_EQ(keeperLines().last(),
              "Kim#2: left 3m ago, joined 5m ago, said \"a line much longer t\" 4m ago, in Keep.");
    op("seen nobody");
    EXPECT_EQ(keeperLines().last(), "I have not seen nobody.");
    // Many visitors: only the newest SeenLimit are kept.
    for (int i = 0; i < 50; ++i) {
        joins("v" + QByteArray::number(i));
        clock.advance(1000);
    }
    keeper->flushSeen();
    EXPECT_FALSE(db->seen("v0").has_value());
    EXPECT_TRUE(db->seen("v49").has_value());
    EXPECT_LE(db->snapshot()->seen.size(), 10);
}

TEST_F(KeeperTest, EveryModerationActionIsInTheAuditTrail) {
    enter("Keep", 0x08);
    addUser("mod", 60);
    joins("pest");
    whispers("mod", "!ban pest spamming 2h");
    drain(1000);
    event(kInfo, "", "pest has been banned by Zorva (spamming).");
    const talvoro::store::AuditRecord r = auditTrail().first();
    EXPECT_EQ(r.actor, "mod");
    EXPECT_EQ(r.action, "ban");
    EXPECT_EQ(r.target, "pest");
    EXPECT_EQ(r.reason, "spamming");
    EXPECT_EQ(r.channel, "Keep");
    EXPECT_EQ(r.robot, "Zorva");
    EXPECT_EQ(r.result, "done: pest has been banned by Zorva (spamming).");
    EXPECT_TRUE(r.at.isValid());
    // The entry carries who, the reason and the expiry.
    op("whois pest");
    EXPECT_TRUE(keeperLines().last().contains("flags B")) << keeperLines().last().toStdString();
    EXPECT_TRUE(keeperLines().last().contains("set by mod")) << keeperLines().last().toStdString();
    EXPECT_TRUE(keeperLines().last().contains("until 2026-12-15T14:00")) << keeperLines().last().toStdString();
}

TEST_F(KeeperTest, UndoReversesTheCommandersOwnLastAction) {
    enter("Keep", 0x08);
    addUser("mod", 90);
    addUser("other", 90);
    addUser("helper", 20, "S");
    joins("pest");
    // A ban is undone by an unban and the entry goes.
    whispers("mod", "!ban pest");
    drain(2000);
    event(kInfo, "", "pest has been banned by Zorva.");
    event(kLeave, "pest", "");
    whispers("other", "!undo"); // other has nothing to undo; mod's action stays
    drain(2000);
    EXPECT_EQ(sent().last(), "/w other Nothing to undo.");
    whispers("mod", "!undo");
    drain(5000);
    EXPECT_TRUE(sent().contains("/unban pest"));
    EXPECT_FALSE(keeper->users().standing("pest", "keep", base).banned);

    // A rem is undone by the old entry, whole.
    whispers("mod", "!rem helper");
    drain(2000);
    EXPECT_FALSE(keeper->users().standing("helper", "keep", base).entry.has_value());
    whispers("mod", "!undo");
    drain(2000);
    const auto back = keeper->users().standing("helper", "keep", base);
    ASSERT_TRUE(back.entry.has_value());
    EXPECT_EQ(back.rank, 20);
    EXPECT_TRUE(back.safe);
    EXPECT_EQ(back.entry->changedBy, "test");

    // A mask unban lifts only the mask, and undo puts it back.
    op("ban bad*");
    op("ban badder");
    op("unban bad*");
    EXPECT_TRUE(keeper->users().standing("badder", "keep", base).banned);
    EXPECT_FALSE(keeper->users().standing("badly", "keep", base).banned);
    op("undo");
    EXPECT_TRUE(keeper->users().standing("badly", "keep", base).banned);
}

TEST_F(KeeperTest, PhraseBansAndFloodActOnThoseWhoAreNotSafe) {
    settings.operate = false; // only the keeper speaks
    enter("Keep", 0x08);
    addUser("trusted", 5);
    op("padd buy gold");
    packets.clear();
    says("trusted", "BUY GOLD here");
    says("seller", "cheap BUY GOLD now");
    drain(10000);
    EXPECT_EQ(sent(), QList<QByteArray>({"/ban seller Banned phrase."}));
    packets.clear();
    for (int i = 0; i < 6; ++i) says("chatty", "line");
    drain(1000);
    for (int i = 0; i < 6; ++i) says("chatty", "line");
    drain(10000);
    EXPECT_EQ(sent(), QList<QByteArray>({"/w chatty Please slow down, or you will be kicked.",
                                         "/kick chatty Flooding."}));
}
