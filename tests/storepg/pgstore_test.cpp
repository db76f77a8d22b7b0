// PgStore against the real server: the lists, their keys, the robot's name
// on seen and audit records, open failures, and propagation by NOTIFY.
#include "pgstores.h"

#include <QElapsedTimer>
#include <QSqlDatabase>

using namespace talvoro::store;
using namespace talvoro::testing;

namespace {

int countRows(const QString& db, const QString& sql) {
    return PgEnvironment::server()->query(sql, db).toInt();
}

} // namespace

TEST(PgAddressTest, ParsesAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
        const char* db;
    };
    const Case cases[] = {
        {"postgresql://bot@db.example.org:5433/keeper", true, "db.example.org", 5433, "keeper"},
        {"postgres://bot@10.0.0.7/keeper", true, "10.0.0.7", 5432, "keeper"},
        {"postgresql://bot@/keeper?host=/run/postgresql", true, "/run/postgresql", 5432, "keeper"},
        {"postgresql://bot@/keeper?host=%2Ftmp%2Fpg&port=6000&sslmode=require", true, "/tmp/pg", 6000, "keeper"},
        {"postgresql://bot:secret@host/keeper", false, "", 0, ""},       // password in the address
        {"postgresql://bot@host/keeper?password=x", false, "", 0, ""},
        {"postgresql://host/keeper", false, "", 0, ""},                  // no user
        {"postgresql://bot@host/", false, "", 0, ""},                    // no database
        {"postgresql://bot@host/k?sslmode=require%20host=evil", false, "", 0, ""}, // option smuggling
        {"postgresql://bot@host/k?options=-c%20x", false, "", 0, ""},    // unknown option
        {"postgresql://bot@host:99999/k", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        QString error;
        const auto a = parsePgAddress(c.text, &error);
        EXPECT_EQ(a.has_value(), c.ok) << c.text << " " << error.toStdString();
        if (!a || !c.ok) continue;
        EXPECT_EQ(a->host, c.host) << c.text;
        EXPECT_EQ(a->port, c.port) << c.text;
        EXPECT_EQ(a->database, c.db) << c.text;
        EXPECT_FALSE(a->display().contains("secret"));
    }
}

TEST(PgStoreTest, ListsKeepTheirKeysAndTheRobotsName) {
    REQUIRE_PG();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    ASSERT_TRUE(a->store->open()) << a->store->open().error.toStdString();
    EXPECT_EQ(a->store->schemaVersion(), PgStore::currentVersion());

    // Global and channel-limited entries under the same name are two entries.
    ASSERT_TRUE(a->store->putUser(entry("raider", 0, "B")));
    ASSERT_TRUE(a->store->putUser(entry("raider", 0, "S", "clan x")));
    std::optional<UserEntry> replaced;
    UserEntry again = entry("raider", 0, "B");
    again.reason = "spam";
    ASSERT_TRUE(a->store->putUser(again, &replaced));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(replaced->reason, "");
    auto users = a->store->users();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 2);
    EXPECT_EQ(users->at(0).channel, "");
    EXPECT_EQ(users->at(0).reason, "spam");
    EXPECT_EQ(users->at(0).changedAt, again.changedAt);
    EXPECT_EQ(users->at(1).channel, "clan x");

    std::optional<UserEntry> removed;
    ASSERT_TRUE(a->store->removeUser("raider", "clan x", &removed));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->flags, "S");
    EXPECT_FALSE(a->store->putUser(entry("bad", 201)).ok); // the rank check holds on the server too

    PhraseBan p{"buy gold", "op", QDateTime::currentDateTimeUtc(), ""};
    ASSERT_TRUE(a->store->putPhrase(p));
    ASSERT_TRUE(a->store->putPhrase(p));
    EXPECT_EQ(a->store->phrases()->size(), 1);

    AuditRecord rec;
    rec.actor = "op";
    rec.action = "ban";
    rec.target = "raider";
    ASSERT_TRUE(a->store->appendAudit(rec));
    EXPECT_GT(rec.id, 0);
    ASSERT_TRUE(a->store->setAuditResult(rec.id, "raider has been banned by RobotA."));
    const auto trail = a->store->audit(10);
    ASSERT_TRUE(trail && trail->size() == 1);
    EXPECT_EQ(trail->at(0).robot, "RobotA");
    EXPECT_EQ(trail->at(0).result, "raider has been banned by RobotA.");

    const QDateTime t0 = QDateTime::fromString("2026-12-15T10:00:00.000Z", Qt::ISODateWithMs);
    SeenRecord join{"visitor", t0, {}, {}, {}, "clan x", {}};
    SeenRecord line{"visitor", {}, {}, t0.addSecs(5), "hello", "", {}};
    ASSERT_TRUE(a->store->noteSeen(join));
    ASSERT_TRUE(a->store->noteSeen(line));
    const auto seen = a->store->seen("visitor");
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->lastJoin, t0);
    EXPECT_EQ(seen->lastLine, "hello");
    EXPECT_EQ(seen->channel, "clan x");
    EXPECT_EQ(seen->robot, "RobotA");
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(a->store->noteSeen({QString("u%1").arg(i), t0, {}, {}, {}, "", {}}));
    ASSERT_TRUE(a->store->trimSeen(3));
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM seen"), 3);
}

TEST(PgStoreTest, TwoRobotsBanningTheSameRaidNeitherDoubleNorFail) {
    REQUIRE_PG();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(b->store->open());
    for (int i = 0; i < 50; ++i) {
        const QString name = QString("raider%1").arg(i);
        ASSERT_TRUE(a->store->putUser(entry(name, 0, "B")));
        ASSERT_TRUE(b->store->putUser(entry(name, 0, "B")));
    }
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM users"), 50);
    // Each robot hears the other's writes; neither writes back on hearing.
    ASSERT_TRUE(spinUntil([&] { return a->changes > 0 && b->changes > 0; }, 2000));
    const int before = countRows(db, "SELECT count(*) FROM changes");
    a->store->users();
    b->store->users();
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(countRows(db, "SELECT count(*) FROM changes"), before);
}

TEST(PgStoreTest, ChangesReachTheOtherRobotWithinTwoSecondsAndNotTheWriter) {
    REQUIRE_PG();
    const QString db = freshDatabase();
    auto a = makePgStore(db, "RobotA");
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(b->store->open());
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(a->store->putUser(entry("troll", 0, "B")));
    ASSERT_TRUE(spinUntil([&] { return b->changes > 0; }, 2000)) << "no notification within 2 s";
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(a->changes, 0);
    const auto seenByB = b->store->users();
    ASSERT_TRUE(seenByB && seenByB->size() == 1);
    EXPECT_EQ(seenByB->at(0).name, "troll");
    // A change made by hand on the server wakes the robots too.
    b->changes = 0;
    ASSERT_TRUE(PgEnvironment::server()->exec("DELETE FROM users", db));
    EXPECT_TRUE(spinUntil([&] { return b->changes > 0 && a->changes > 0; }, 2000));
}

TEST(PgStoreTest, OpenFailuresGiveOneClearLine) {
    REQUIRE_PG();
    const QString db = freshDatabase();
    struct Case {
        const char* what;
        std::function<void(PgStore::Options&)> tweak;
        const char* says;
    };
    const Case cases[] = {
        {"wrong password", [](PgStore::Options& o) { o.password = "not-it"; }, "password authentication failed"},
        {"missing database", [](PgStore::Options& o) { o.address.database = "nosuchdb"; }, "does not exist"},
        {"unsupported version", [](PgStore::Options& o) { o.minServerVersion = 990000; }, "is not supported; 99 or newer"},
    };
    for (const Case& c : cases) {
        auto s = makePgStore(db, "RobotA", c.tweak);
        const StoreResult r = s->store->open();
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.error.contains(c.says)) << c.what << ": " << r.error.toStdString();
        EXPECT_FALSE(r.error.contains('\n')) << c.what;
        EXPECT_FALSE(r.error.contains(PgEnvironment::server()->password())) << c.what;
        EXPECT_FALSE(s->store->lastOpenUnreachable()) << c.what;
        EXPECT_FALSE(s->store->isOpen());
    }
    // A schema newer than this program knows is refused and left alone.
    ASSERT_TRUE(PgEnvironment::server()->exec(
        "CREATE TABLE schema_version (version integer NOT NULL); INSERT INTO schema_version VALUES (99)", db));
    auto s = makePgStore(db, "RobotA");
    const StoreResult r = s->store->open();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains("newer")) << r.error.toStdString();
    EXPECT_EQ(PgEnvironment::server()->query("SELECT version FROM schema_version", db), "99");
}

// A database as the version-2 program made it (its statements kept here as
// shipped) opens, gains script data, keeps every row and still wakes others.
TEST(PgStoreTest, MigratesAVersionTwoDatabaseAsShipped) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString db = freshDatabase();
    const QStringList shipped{
        "CREATE TABLE schema_version (version integer NOT NULL)",
        "CREATE TABLE users (name text NOT NULL, channel text NOT NULL DEFAULT '',"
        " rank integer NOT NULL DEFAULT 0 CHECK (rank BETWEEN 0 AND 200), flags text NOT NULL DEFAULT '',"
        " reason text NOT NULL DEFAULT '', changed_by text NOT NULL DEFAULT '', changed_at timestamptz,"
        " expires timestamptz, PRIMARY KEY (name, channel))",
        "CREATE TABLE phrases (phrase text NOT NULL, channel text NOT NULL DEFAULT '',"
        " added_by text NOT NULL DEFAULT '', added_at timestamptz, PRIMARY KEY (phrase, channel))",
        "CREATE TABLE changes (change_id text PRIMARY KEY, robot text NOT NULL DEFAULT '',"
        " at timestamptz NOT NULL DEFAULT now())",
        "CREATE FUNCTION keeper_notify() RETURNS trigger LANGUAGE plpgsql AS "
        "$$ BEGIN PERFORM pg_notify('talvoro_keeper', TG_TABLE_NAME); RETURN NULL; END $$",
        "CREATE TRIGGER users_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE"
        " ON users FOR EACH STATEMENT EXECUTE FUNCTION keeper_notify()",
        "CREATE TRIGGER phrases_notify AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE"
        " ON phrases FOR EACH STATEMENT EXECUTE FUNCTION keeper_notify()",
        "CREATE TABLE audit (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, at timestamptz NOT NULL,"
        " robot text NOT NULL DEFAULT '', actor text NOT NULL DEFAULT '', action text NOT NULL DEFAULT '',"
        " target text NOT NULL DEFAULT '', reason text NOT NULL DEFAULT '', result text NOT NULL DEFAULT '',"
        " channel text NOT NULL DEFAULT '', change_id text UNIQUE)",
        "CREATE TABLE seen (name text PRIMARY KEY, last_join timestamptz, last_leave timestamptz,"
        " last_line_at timestamptz, last_line text NOT NULL DEFAULT '', channel text NOT NULL DEFAULT '',"
        " robot text NOT NULL DEFAULT '', touched timestamptz NOT NULL DEFAULT now())",
        "CREATE INDEX seen_touched ON seen (touched)",
        "CREATE INDEX users_expires ON users (expires) WHERE expires IS NOT NULL",
        "INSERT INTO schema_version VALUES (2)",
        "INSERT INTO users (name, rank, flags) VALUES ('kept', 10, 'S')",
        "INSERT INTO audit (at, action, target, change_id) VALUES (now(), 'ban', 'bar', 'c1')",
        "INSERT INTO seen (name, last_line_at, last_line) VALUES ('bar', now(), 'hello')",
    };
    for (const QString& sql : shipped) ASSERT_TRUE(pg->exec(sql, db)) << sql.toStdString();
    auto a = makePgStore(db, "RobotA");
    auto b = makePgStore(db, "RobotB");
    ASSERT_TRUE(a->store->open());
    ASSERT_TRUE(b->store->open());
    EXPECT_EQ(a->store->schemaVersion(), PgStore::currentVersion());
    EXPECT_EQ(pg->query("SELECT version FROM schema_version", db), QString::number(PgStore::currentVersion()));
    ASSERT_EQ(a->store->users()->size(), 1);
    EXPECT_EQ(a->store->seen("bar")->lastLine, "hello");
    AuditRecord next;
    next.action = "kick";
    ASSERT_TRUE(a->store->appendAudit(next));
    EXPECT_EQ(a->store->audit(5)->size(), 2);
    ASSERT_TRUE(a->store->putScriptData("greet", "k", QString("s:v")));
    EXPECT_TRUE(spinUntil([&] { return b->changes > 0; }, 2000));
}
