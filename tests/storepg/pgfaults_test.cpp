// The server going away under running robots: they keep their last copy,
// journal their own writes, say "lost" and "back" once each, and replay the
// journal without duplicates when the server returns.
#include "pgstores.h"

#include <QFile>

using namespace talvoro::store;
using namespace talvoro::testing;

namespace {

int count(const QString& db, const QString& sql) { return PgEnvironment::server()->query(sql, db).toInt(); }

QStringList names(KeeperStore& s) {
    QStringList out;
    const auto users = s.users();
    for (const UserEntry& u : *users) out << u.name + "/" + u.channel + "/" + u.flags;
    out.sort();
    return out;
}

// Lets the watch timer see the closed connection, then keeps retrying on the
// manual clock until the store is back or `limit` retries were made.
void waitBack(TestPgStore& t) {
    for (int i = 0; i < 20 && !t.store->isOnline(); ++i) {
        t.clock.advance(2000);
        spinUntil([] { return false; }, 20);
    }
}

} // namespace

TEST(PgFaultTest, ServerRestartMidRunJournalReplaysWithoutDuplicates) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(b->store->open());
    ASSERT_TRUE(a->store->putUser(entry("early", 0, "B")));
    ASSERT_TRUE(spinUntil([&] { return b->changes > 0; }, 2000));

    ASSERT_TRUE(pg->stop());
    // Each robot notices on its own watch, without a query to the server.
    spinUntil([] { return false; }, 100);
    a->clock.advance(1000);
    b->clock.advance(1000);
    EXPECT_FALSE(a->store->isOnline());
    EXPECT_FALSE(b->store->isOnline());
    ASSERT_EQ(a->lines.size(), 1);
    EXPECT_TRUE(a->lines.at(0).contains("lost")) << a->lines.at(0).toStdString();

    // Both go on: the last copy answers, writes land in the journals.
    EXPECT_EQ(names(*a->store), QStringList{"early//B"});
    ASSERT_TRUE(a->store->putUser(entry("raider", 0, "B")));
    ASSERT_TRUE(b->store->putUser(entry("raider", 0, "B"))); // the same raid, banned by both
    ASSERT_TRUE(b->store->putUser(entry("friend", 50, "S", "clan x")));
    ASSERT_TRUE(a->store->removeUser("early", ""));
    AuditRecord ban;
    ban.actor = "protect";
    ban.action = "ban";
    ban.target = "raider";
    ASSERT_TRUE(a->store->appendAudit(ban));
    EXPECT_LT(ban.id, 0);
    ASSERT_TRUE(a->store->setAuditResult(ban.id, "raider has been banned by RobotA."));
    ASSERT_TRUE(a->store->noteSeen({"raider", QDateTime::currentDateTimeUtc(), {}, {}, {}, "clan x", {}}));
    EXPECT_EQ(names(*a->store), QStringList{"raider//B"});
    // The searches answer from what this robot did meanwhile; counters wait for the server.
    const auto bans = a->store->auditQuery({{}, "BAN", "raider", {}, {}, 0, 10});
    ASSERT_TRUE(bans && bans->size() == 1);
    EXPECT_EQ(bans->first().id, ban.id);
    EXPECT_EQ(a->store->auditQuery({"someone else", {}, {}, {}, {}, 0, 10})->size(), 0);
    EXPECT_EQ(a->store->seenSearch("rai*", 10)->size(), 1);
    EXPECT_FALSE(a->store->addActivity({{"RobotA", "clan x", QDateTime::currentDateTimeUtc(), 1, 0, 0, 0, 0, 0}}, {}));
    EXPECT_FALSE(a->store->heartbeat({"RobotA@x", "RobotA"}));
    EXPECT_EQ(a->store->pendingChanges(), 5);
    EXPECT_EQ(b->store->pendingChanges(), 2);
    // Retries while the server is still down say nothing more.
    a->clock.advance(5000);
    EXPECT_EQ(a->lines.size(), 1);

    // A crash after the server took the replay but before the journal was
    // cleared replays it twice: keep a copy to put back.
    const QString journalA = a->home.filePath("Keeper-journal.jsonl");
    ASSERT_TRUE(QFile::copy(journalA, journalA + ".copy"));

    QString error;
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    waitBack(*a);
    waitBack(*b);
    ASSERT_TRUE(a->store->isOnline());
    ASSERT_TRUE(b->store->isOnline());
    ASSERT_EQ(a->lines.size(), 2);
    EXPECT_TRUE(a->lines.at(1).contains("back")) << a->lines.at(1).toStdString();
    EXPECT_TRUE(a->lines.at(1).contains("5 change")) << a->lines.at(1).toStdString();
    EXPECT_EQ(a->store->pendingChanges(), 0);
    EXPECT_FALSE(QFile::exists(journalA));

    // Put the journal back and let A lose and regain the server again.
    ASSERT_TRUE(QFile::rename(journalA + ".copy", journalA));
    pg->kill();
    QString again;
    ASSERT_TRUE(pg->start(&again)) << again.toStdString();
    spinUntil([] { return false; }, 100);
    a->clock.advance(1000);
    waitBack(*a);
    ASSERT_TRUE(a->store->isOnline());
    waitBack(*b);

    EXPECT_EQ(count(db, "SELECT count(*) FROM audit"), 1);
    EXPECT_EQ(count(db, "SELECT count(*) FROM users WHERE name = 'raider'"), 1);
    EXPECT_EQ(PgEnvironment::server()->query("SELECT result FROM audit", db), "raider has been banned by RobotA.");
    EXPECT_EQ(PgEnvironment::server()->query("SELECT robot FROM audit", db), "RobotA");
    EXPECT_EQ(PgEnvironment::server()->query("SELECT robot FROM seen WHERE name = 'raider'", db), "RobotA");
    const QStringList expected{"friend/clan x/S", "raider//B"};
    EXPECT_EQ(names(*a->store), expected);
    EXPECT_EQ(names(*b->store), expected);
}

TEST(PgFaultTest, AReplayedChangeYieldsToANewerOneFromAnotherRobot) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(pg->stop());
    spinUntil([] { return false; }, 100);
    a->clock.advance(1000);
    ASSERT_FALSE(a->store->isOnline());
    UserEntry old = entry("someone", 10);
    old.changedAt = old.changedAt.addSecs(-60);
    ASSERT_TRUE(a->store->putUser(old));
    QString error;
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    // Another robot, on line first, set the entry later than A's offline change.
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(b->store->open());
    ASSERT_TRUE(b->store->putUser(entry("someone", 100)));
    waitBack(*a);
    ASSERT_TRUE(a->store->isOnline());
    EXPECT_EQ(PgEnvironment::server()->query("SELECT rank FROM users WHERE name = 'someone'", db), "100");
}

TEST(PgFaultTest, ScriptDataWhileTheServerIsAway) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(b->store->open());
    using Pairs = QList<QPair<QString, QString>>;
    ASSERT_TRUE(a->store->putScriptData("greet", "visits", QString("n:1")));
    ASSERT_TRUE(spinUntil([&] { return b->changes > 0; }, 2000)) << "a script's change wakes the others";
    ASSERT_EQ(a->store->scriptData("greet"), (Pairs{{"visits", "n:1"}}));

    ASSERT_TRUE(pg->stop());
    spinUntil([] { return false; }, 100);
    a->clock.advance(1000);
    ASSERT_FALSE(a->store->isOnline());
    ASSERT_TRUE(a->store->putScriptData("greet", "visits", QString("n:2")));
    ASSERT_TRUE(a->store->putScriptData("greet", "last", QString("s:a")));
    EXPECT_EQ(a->store->scriptData("greet"), (Pairs{{"last", "s:a"}, {"visits", "n:2"}}));
    QString why;
    EXPECT_FALSE(a->store->scriptData("never read", &why).has_value()) << "no copy to answer from";
    EXPECT_TRUE(why.contains("away")) << why.toStdString();
    EXPECT_EQ(a->store->pendingChanges(), 2);

    QString error;
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    // Another robot, on line first, sets "last" later than A's offline change.
    auto c = makePgStore(db, "RobotC");
    ASSERT_TRUE(c->store->open());
    ASSERT_TRUE(c->store->putScriptData("greet", "last", QString("s:c")));
    waitBack(*a);
    ASSERT_TRUE(a->store->isOnline());
    EXPECT_EQ(c->store->scriptData("greet"), (Pairs{{"last", "s:c"}, {"visits", "n:2"}}));
    waitBack(*b);
}
