// Both backends side by side: the same schema and version, the same answers
// to the same calls, and a copy embedded -> server -> embedded that loses nothing.
#include "pgstores.h"
#include "sqlitestore.h"

#include <QSqlDatabase>
#include <QSqlQuery>

using namespace talvoro::store;
using namespace talvoro::testing;

namespace {

// Tables and their columns, as "table(col,col,...)", sorted.
QStringList sqliteShape(const QString& path) {
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "shape");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(db);
        QStringList tables;
        q.exec("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
        while (q.next()) tables << q.value(0).toString();
        for (const QString& t : tables) {
            QStringList cols;
            q.exec(QString("PRAGMA table_info(%1)").arg(t));
            while (q.next()) cols << q.value(1).toString();
            cols.sort();
            out << t + "(" + cols.join(',') + ")";
        }
    }
    QSqlDatabase::removeDatabase("shape");
    out.sort();
    return out;
}

QStringList pgShape(const QString& database) {
    const QString rows = PgEnvironment::server()->query(
        "SELECT string_agg(t || '(' || c || ')', ';' ORDER BY t) FROM ("
        " SELECT table_name AS t, string_agg(column_name, ',' ORDER BY column_name) AS c"
        " FROM information_schema.columns WHERE table_schema = 'public' GROUP BY table_name) x",
        database);
    return rows.split(';');
}

Snapshot sample() {
    Snapshot s;
    const QDateTime t0 = QDateTime::fromString("2026-12-01T08:30:00.250Z", Qt::ISODateWithMs);
    s.users << UserEntry{"owner", 200, "D", "", "console", t0, {}, ""}
            << UserEntry{"spam*", 0, "B", "no ads, please", "op", t0.addSecs(60), t0.addDays(7), ""}
            << UserEntry{"guest", 20, "S", "", "op", t0.addSecs(120), {}, "clan x"};
    s.phrases << PhraseBan{"buy gold", "op", t0, ""} << PhraseBan{"ünïcode ✓", "op", t0.addSecs(1), "clan x"};
    s.audit << AuditRecord{1, t0, "RobotA", "op", "ban", "spammer", "ads", "spammer has been banned by RobotA.", "clan x"}
            << AuditRecord{2, t0.addSecs(5), "RobotB", "protect", "kick", "raider", "", "", "clan x"};
    s.seen << SeenRecord{"spammer", t0, t0.addSecs(9), t0.addSecs(3), "cheap gold here", "clan x", "RobotA"};
    return s;
}

void expectSame(const Snapshot& a, const Snapshot& b) {
    auto users = [](QList<UserEntry> l) {
        std::sort(l.begin(), l.end(), [](auto& x, auto& y) { return x.name + x.channel < y.name + y.channel; });
        QStringList out;
        for (const UserEntry& u : l)
            out << QStringList{u.name, QString::number(u.rank), u.flags, u.reason, u.changedBy,
                               u.changedAt.toString(Qt::ISODateWithMs), u.expires.toString(Qt::ISODateWithMs), u.channel}
                       .join('|');
        return out;
    };
    EXPECT_EQ(users(a.users), users(b.users));
    auto phrases = [](QList<PhraseBan> l) {
        QStringList out;
        for (const PhraseBan& p : l)
            out << QStringList{p.phrase, p.addedBy, p.addedAt.toString(Qt::ISODateWithMs), p.channel}.join('|');
        out.sort();
        return out;
    };
    EXPECT_EQ(phrases(a.phrases), phrases(b.phrases));
    auto audit = [](QList<AuditRecord> l) {
        QStringList out;
        for (const AuditRecord& r : l)
            out << QStringList{r.at.toString(Qt::ISODateWithMs), r.robot, r.actor, r.action, r.target, r.reason,
                               r.result, r.channel}
                       .join('|');
        return out;
    };
    EXPECT_EQ(audit(a.audit), audit(b.audit));
    auto seen = [](QList<SeenRecord> l) {
        QStringList out;
        for (const SeenRecord& r : l)
            out << QStringList{r.name, r.lastJoin.toString(Qt::ISODateWithMs), r.lastLeave.toString(Qt::ISODateWithMs),
                               r.lastLineAt.toString(Qt::ISODateWithMs), r.lastLine, r.channel, r.robot}
                       .join('|');
        return out;
    };
    EXPECT_EQ(seen(a.seen), seen(b.seen));
}

} // namespace

TEST(BackendsTest, BothMigrateToTheSameSchemaAndVersion) {
    REQUIRE_PG();
    EXPECT_EQ(PgStore::currentVersion(), SqliteStore::currentVersion());
    QTemporaryDir home;
    SqliteStore lite(home.filePath("Keeper.db"), nullptr);
    ASSERT_TRUE(lite.open());
    const QString db = freshDatabase();
    auto pg = makePgStore(db, "RobotA");
    ASSERT_TRUE(pg->store->open());
    EXPECT_EQ(lite.schemaVersion(), pg->store->schemaVersion());
    lite.close();
    // The server has what sharing needs on top: the applied change ids, the
    // audit's change id, the seen recency used to trim, and the fleet.
    QStringList server = pgShape(db);
    server.removeAll("changes(at,change_id,robot)");
    server.removeAll("fleet(account,channel,heartbeat,robot,server,started_at,state,version)");
    for (QString& t : server) t.remove(",change_id").remove(",touched");
    EXPECT_EQ(server, sqliteShape(home.filePath("Keeper.db")));

    // Migrating a version-1 database: only the later steps run, data stays.
    const QString old = freshDatabase();
    PgServer* server1 = PgEnvironment::server();
    ASSERT_TRUE(server1->exec("CREATE TABLE schema_version (version integer NOT NULL); INSERT INTO schema_version VALUES (1)", old));
    for (const QString& sql : pgMigrations().at(0).statements) ASSERT_TRUE(server1->exec(sql, old)) << sql.toStdString();
    ASSERT_TRUE(server1->exec("INSERT INTO users (name, rank) VALUES ('kept', 10)", old));
    auto migrated = makePgStore(old, "RobotA");
    ASSERT_TRUE(migrated->store->open());
    EXPECT_EQ(migrated->store->schemaVersion(), PgStore::currentVersion());
    EXPECT_EQ(server1->query("SELECT version FROM schema_version", old), QString::number(PgStore::currentVersion()));
    EXPECT_EQ(server1->query("SELECT rank FROM users WHERE name = 'kept'", old), "10");
}

TEST(BackendsTest, SameCallsSameAnswers) {
    REQUIRE_PG();
    QTemporaryDir home;
    SqliteStore lite(home.filePath("Keeper.db"), nullptr);
    ASSERT_TRUE(lite.open());
    auto pg = makePgStore(freshDatabase(), "RobotA");
    ASSERT_TRUE(pg->store->open());
    for (KeeperStore* s : {static_cast<KeeperStore*>(&lite), static_cast<KeeperStore*>(pg->store.get())}) {
        SCOPED_TRACE(s->describe().toStdString());
        ASSERT_TRUE(s->restore(sample()));
        std::optional<UserEntry> replaced;
        ASSERT_TRUE(s->putUser(UserEntry{"guest", 30, "S", "", "op", {}, {}, "clan x"}, &replaced));
        ASSERT_TRUE(replaced.has_value());
        EXPECT_EQ(replaced->rank, 20);
        std::optional<UserEntry> removed;
        ASSERT_TRUE(s->removeUser("nobody", "", &removed));
        EXPECT_FALSE(removed.has_value());
        ASSERT_TRUE(s->removePhrase("buy gold", ""));
        AuditRecord r{0, QDateTime::currentDateTimeUtc(), "RobotA", "op", "unban", "spammer", "", "", "clan x"};
        ASSERT_TRUE(s->appendAudit(r));
        const auto trail = s->audit(2);
        ASSERT_TRUE(trail && trail->size() == 2);
        EXPECT_EQ(trail->at(0).action, "unban");
        EXPECT_GT(trail->at(0).id, trail->at(1).id);
        const auto seen = s->seen("spammer");
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->lastLine, "cheap gold here");
    }
    const auto a = lite.snapshot();
    const auto b = pg->store->snapshot();
    ASSERT_TRUE(a && b);
    // Only the moment of the last audit record differs (two calls, two clocks).
    Snapshot sa = *a, sb = *b;
    sa.audit.removeLast();
    sb.audit.removeLast();
    expectSame(sa, sb);
}

TEST(BackendsTest, CopyEmbeddedToServerAndBackLosesNothing) {
    REQUIRE_PG();
    QTemporaryDir home;
    SqliteStore first(home.filePath("first.db"), nullptr);
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(first.restore(sample()));
    auto pg = makePgStore(freshDatabase(), "RobotA");
    ASSERT_TRUE(pg->store->open());
    ASSERT_TRUE(pg->store->restore(*first.snapshot()));
    SqliteStore back(home.filePath("back.db"), nullptr);
    ASSERT_TRUE(back.open());
    ASSERT_TRUE(back.restore(*pg->store->snapshot()));
    expectSame(*first.snapshot(), *back.snapshot());
    expectSame(*first.snapshot(), *pg->store->snapshot());
    // Copying again adds nothing.
    ASSERT_TRUE(pg->store->restore(*first.snapshot()));
    EXPECT_EQ(pg->store->snapshot()->audit.size(), first.snapshot()->audit.size());
}
