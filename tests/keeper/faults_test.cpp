// What a new operator met in a busy channel: a B entry from any command, flag
// letters, the words after an unban and a protect, the audit of a ban of
// someone away, idle lines into an empty channel and greets for every join.
#include "keeperfixture.h"

using namespace talvoro::keeper::testing;

TEST_F(KeeperTest, ABEntryActsOnAPresentUserWhicheverCommandMadeIt) {
    struct Case {
        const char* command;
        uint32_t flags;
        QByteArray expected;
    } cases[] = {
        {"shitadd pest", 0x08, "/ban pest"},
        {"add pest 0 B", 0x08, "/ban pest"},
        {"add pest 30 bs", 0x08, ""}, // S beats B
        {"shitadd pest", 0x02, "/kick pest"},
        {"add pest 0 B", 0x02, "/kick pest"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        enter("Keep" + QByteArray::number(++n), c.flags); // a channel of its own each time
        joins("pest");
        packets.clear();
        op(c.command);
        drain(5000);
        EXPECT_EQ(moderation(sent()), c.expected.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.expected});
        op("rem pest");
    }
}

TEST_F(KeeperTest, UnknownFlagsAreRefusedWithTheValidOnes) {
    enter();
    addUser("mod", 100);
    op("add uxq 5 QZ");
    EXPECT_EQ(keeperLines().last(),
              "QZ are not flags; the flags are S (safe), B (banned on sight) and D (may get ops)");
    whispers("mod", "!add uxq 5 SX");
    drain(10000);
    EXPECT_EQ(sent().last(),
              "/w mod X is not a flag; the flags are S (safe), B (banned on sight) and D (may get ops)");
    EXPECT_EQ(keeper->rankOf(QStringLiteral("uxq")), 0);
    op("whois uxq");
    EXPECT_EQ(keeperLines().last(), "uxq is not on the list.");
}

TEST_F(KeeperTest, AnUnbanSaysWhatBecameOfTheServersBan) {
    // While the robot could only kick, its ban was a kick: no server ban to lift.
    enter("Keep", 0x02);
    joins("pest");
    op("ban pest spam");
    drain(2000);
    EXPECT_EQ(moderation(sent()), QList<QByteArray>{"/kick pest spam"});
    event(kInfo, "", "pest has been kicked by Zorva (spam).");
    event(kLeave, "pest", "");
    packets.clear();
    op("unban pest");
    drain(2000);
    EXPECT_EQ(keeperLines().last(), "pest unbanned: off my list; I made no server ban to lift (I may only kick here).");
    EXPECT_TRUE(moderation(sent()).isEmpty());
    EXPECT_EQ(auditTrail().first().result, "not needed: the robot made no server ban here");

    // A ban the server made, then the ops went: that ban stays, and it says so.
    enter("Other", 0x08);
    joins("pest");
    op("ban pest spam");
    drain(2000);
    event(kInfo, "", "pest has been banned by Zorva (spam).");
    event(kLeave, "pest", "");
    robotFlags(0x02);
    op("unban pest");
    EXPECT_EQ(keeperLines().last(), "pest is off my list; the server's ban stays: I am no operator here.");

    // With ops, the server's ban is lifted.
    robotFlags(0x08);
    op("ban pest spam");
    drain(2000);
    packets.clear();
    op("unban pest");
    drain(2000);
    EXPECT_EQ(keeperLines().last(), "pest unbanned.");
    EXPECT_EQ(moderation(sent()), QList<QByteArray>{"/unban pest"});
}

TEST_F(KeeperTest, ABanOfSomeoneAwayIsAuditedWithItsActor) {
    addUser("mod", 100);
    struct Case {
        uint32_t flags;
        const char* result; // of the newest record
    } cases[] = {
        {0x00, "listed: not in the channel, and the robot may not ban here"},
        {0x02, "listed: not in the channel, and the robot may not ban here"},
        {0x08, ""}, // banned on the server at once; the answer is still to come
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        enter("Keep" + QByteArray::number(++n), c.flags);
        op("ban ghost spam");
        auto trail = auditTrail();
        EXPECT_EQ(trail.first().actor, "operator");
        EXPECT_EQ(trail.first().action, "ban");
        EXPECT_EQ(trail.first().target, "ghost");
        EXPECT_EQ(trail.first().reason, "spam");
        EXPECT_EQ(trail.first().result, c.result);
        whispers("mod", "!shitadd ghost2 spam");
        drain(5000);
        trail = auditTrail();
        EXPECT_EQ(trail.first().actor, "mod");
        EXPECT_EQ(trail.first().action, "shitadd");
        EXPECT_EQ(trail.first().target, "ghost2");
        EXPECT_EQ(trail.first().result, "listed: not in the channel");
        op("unban ghost");
        op("shitdel ghost2");
    }
}

TEST_F(KeeperTest, ProtectSaysWhatItWillDoWithTheOpsItHas) {
    struct Case {
        uint32_t flags;
        const char* answer;
    } cases[] = {
        {0x08, "Protection is on: joiners who are not safe are banned."},
        {0x02, "Protection is on: joiners who are not safe are kicked (I may only kick here; they are banned once I "
               "may ban)."},
        {0x00, "Protection is on, but I have no ops here: joiners who are not safe are only recorded until I get ops."},
    };
    for (const Case& c : cases) {
        enter("Keep", c.flags);
        op("protect on");
        EXPECT_EQ(keeperLines().last(), c.answer) << c.flags;
        packets.clear();
        joins("stranger");
        drain(5000);
        EXPECT_EQ(moderation(sent()), c.flags == 0x08   ? QList<QByteArray>{"/ban stranger Protected channel."}
                                      : c.flags == 0x02 ? QList<QByteArray>{"/kick stranger Protected channel."}
                                                        : QList<QByteArray>{})
            << c.flags;
        op("protect off");
    }
}

TEST_F(KeeperTest, IdleLinesAreSaidOnlyWhenSomeoneIsThere) {
    settings.operate = false;
    op("idle Anyone for a game?");
    op("idle 1");
    op("idle on");
    enter(); // nobody else here
    packets.clear();
    drain(5 * 60000);
    EXPECT_TRUE(sent().isEmpty()) << QByteArray(sent().join(" | ")).constData();
    joins("kim");
    drain(30000);
    EXPECT_TRUE(sent().isEmpty()); // a minute from when someone came
    drain(31000);
    EXPECT_EQ(sent(), QList<QByteArray>{"Anyone for a game?"});
    event(kLeave, "kim", "");
    drain(5 * 60000);
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(KeeperTest, AGreetIsOneLinePerJoinOncePerUserAnHour) {
    settings.operate = false;
    op("greet Welcome, %user!");
    op("greet on");
    enter();
    packets.clear();
    for (int i = 0; i < 3; ++i) { // coming and going, as a robot or a bad link does
        joins("kim");
        drain(10000);
        event(kLeave, "kim", "");
        drain(10000);
    }
    joins("bob");
    drain(10000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"Welcome, kim!", "Welcome, bob!"}));
    drain(3600000);
    joins("kim");
    drain(10000);
    EXPECT_EQ(sent().last(), "Welcome, kim!");
    EXPECT_EQ(sent().size(), 3);
}
