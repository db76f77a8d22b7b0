#include "sqlitestore.h"
#include "storefactory.h"
#include "storetestutil.h"

#include "manualclock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace talvoro::store;
using namespace talvoro::store::testing;

namespace {

UserEntry user(const QString& name, int rank, const QString& flags = {}) {
    UserEntry e;
    e.name = name;
    e.rank = rank;
    e.flags = flags;
    e.changedBy = QStringLiteral("tester");
    e.changedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    return e;
}

class SqliteStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Keeper.db"));
    SqliteStore::Options quick() {
        SqliteStore::Options o;
        o.busyTimeoutMs = 50;
        o.writeAttempts = 2;
        return o;
    }
    // A store with enough rows to span many pages, closed again.
    void fill(int rows) {
        SqliteStore store(path, nullptr);
        ASSERT_TRUE(store.open());
        Snapshot s;
        for (int i = 0; i < rows; ++i) {
            UserEntry e = user(QStringLiteral("user%1").arg(i), i % 201, QStringLiteral("S"));
            e.reason = QString(100, QLatin1Char('r'));
            s.users << e;
        }
        ASSERT_TRUE(store.restore(s));
    }
    void expectRefusedUntouched(const QString& contains) {
        const QByteArray before = fileBytes(path);
        SqliteStore store(path, nullptr, quick());
        const StoreResult r = store.open();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(contains, Qt::CaseInsensitive)) << qPrintable(r.error);
        EXPECT_FALSE(r.error.contains(QLatin1Char('\n')));
        EXPECT_FALSE(store.isOpen());
        store.close();
        EXPECT_EQ(fileBytes(path), before);
    }
};

} // namespace

TEST_F(SqliteStoreTest, KeepsWhatItIsGiven) {
    {
        SqliteStore store(path, nullptr);
        ASSERT_TRUE(store.open());
        EXPECT_EQ(store.schemaVersion(), SqliteStore::currentVersion());
        std::optional<UserEntry> replaced;
        UserEntry foo = user(QStringLiteral("foo"), 100, QStringLiteral("DS"));
        foo.expires = QDateTime(QDate(2027, 1, 1), QTime(0, 0), Qt::UTC);
        foo.reason = QStringLiteral("it's \"quoted\"; DROP TABLE users; --");
        ASSERT_TRUE(store.putUser(foo, &replaced));
        EXPECT_FALSE(replaced);
        ASSERT_TRUE(store.putUser(user(QStringLiteral("foo"), 50), &replaced));
        ASSERT_TRUE(replaced);
        EXPECT_EQ(replaced->reason, foo.reason);
        EXPECT_EQ(replaced->expires, foo.expires);
        EXPECT_EQ(replaced->changedAt, foo.changedAt);
        UserEntry scoped = user(QStringLiteral("foo"), 70);
        scoped.channel = QStringLiteral("op clan");
        ASSERT_TRUE(store.putUser(scoped));
        EXPECT_FALSE(store.putUser(user(QStringLiteral("bar"), 201)));

        std::optional<UserEntry> removed;
        ASSERT_TRUE(store.removeUser(QStringLiteral("nobody"), {}, &removed));
        EXPECT_FALSE(removed);

        ASSERT_TRUE(store.putPhrase({QStringLiteral("buy gold"), QStringLiteral("boss"), foo.changedAt, {}}));
        ASSERT_TRUE(store.putPhrase({QStringLiteral("spam"), QStringLiteral("boss"), foo.changedAt, {}}));
        ASSERT_TRUE(store.removePhrase(QStringLiteral("spam"), {}));

        AuditRecord a{0, foo.changedAt, QStringLiteral("bot"), QStringLiteral("boss"), QStringLiteral("ban"),
                      QStringLiteral("bad"), QStringLiteral("spam"), {}, {}};
        ASSERT_TRUE(store.appendAudit(a));
        AuditRecord b = a;
        b.action = QStringLiteral("kick");
        ASSERT_TRUE(store.appendAudit(b));
        EXPECT_GT(b.id, a.id);
        ASSERT_TRUE(store.setAuditResult(a.id, QStringLiteral("bad has been banned by bot.")));

        SeenRecord s;
        s.name = QStringLiteral("foo");
        s.lastJoin = foo.changedAt;
        ASSERT_TRUE(store.noteSeen(s));
        SeenRecord line;
        line.name = QStringLiteral("foo");
        line.lastLineAt = foo.changedAt.addSecs(5);
        line.lastLine = QStringLiteral("hello");
        ASSERT_TRUE(store.noteSeen(line));
        for (int i = 0; i < 5; ++i) {
            SeenRecord other;
            other.name = QStringLiteral("old%1").arg(i);
            other.lastLeave = foo.changedAt.addSecs(-100 + i);
            ASSERT_TRUE(store.noteSeen(other));
        }
        ASSERT_TRUE(store.trimSeen(3));
    }
    SqliteStore store(path, nullptr);
    ASSERT_TRUE(store.open());
    const auto users = store.users();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 2);
    EXPECT_EQ(users->at(0).rank, 50);
    EXPECT_EQ(users->at(1).channel, QStringLiteral("op clan"));
    const auto phrases = store.phrases();
    ASSERT_TRUE(phrases);
    ASSERT_EQ(phrases->size(), 1);
    EXPECT_EQ(phrases->at(0).phrase, QStringLiteral("buy gold"));
    const auto audit = store.audit(10);
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit->size(), 2);
    EXPECT_EQ(audit->at(0).action, QStringLiteral("kick")); // newest first
    EXPECT_EQ(audit->at(1).result, QStringLiteral("bad has been banned by bot."));
    const auto seen = store.seen(QStringLiteral("foo"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->lastJoin.isValid());
    EXPECT_EQ(seen->lastLine, QStringLiteral("hello"));
    EXPECT_TRUE(store.seen(QStringLiteral("old4")));  // the most recent stay
    EXPECT_FALSE(store.seen(QStringLiteral("old0")));

    // A snapshot restored elsewhere twice gives the same contents once.
    const auto snap = store.snapshot();
    ASSERT_TRUE(snap);
    SqliteStore copy(dir.filePath(QStringLiteral("Copy.db")), nullptr);
    ASSERT_TRUE(copy.open());
    ASSERT_TRUE(copy.restore(*snap));
    ASSERT_TRUE(copy.restore(*snap));
    const auto again = copy.snapshot();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->users.size(), snap->users.size());
    EXPECT_EQ(again->audit.size(), snap->audit.size());
    EXPECT_EQ(again->seen.size(), snap->seen.size());
    EXPECT_EQ(again->users.at(0).changedAt, snap->users.at(0).changedAt);
}

TEST_F(SqliteStoreTest, MigratesAVersionOneFile) {
    {
        RawConnection raw(path);
        ASSERT_TRUE(raw.isOpen());
        QStringList v1 = sqliteMigrations().at(0).statements;
        ASSERT_EQ(sqliteMigrations().at(0).version, 1);
        v1 << QStringLiteral("INSERT INTO schema_version VALUES (1)")
           << QStringLiteral("INSERT INTO users (name, rank, flags, reason) VALUES ('foo', 120, 'S', 'kept')");
        ASSERT_EQ(raw.exec(v1), QString());
    }
    SqliteStore store(path, nullptr);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.schemaVersion(), SqliteStore::currentVersion());
    const auto users = store.users();
    ASSERT_TRUE(users);
    ASSERT_EQ(users->size(), 1);
    EXPECT_EQ(users->at(0).reason, QStringLiteral("kept"));
    AuditRecord a;
    a.action = QStringLiteral("ban");
    EXPECT_TRUE(store.appendAudit(a)); // a table of version 2
    store.close();
    RawConnection raw(path);
    EXPECT_EQ(raw.exec({QStringLiteral("SELECT 1 FROM schema_version WHERE version = %1").arg(SqliteStore::currentVersion())}),
              QString());
}

TEST_F(SqliteStoreTest, RefusesNewerSchemasAndOtherDatabases) {
    {
        SqliteStore store(path, nullptr);
        ASSERT_TRUE(store.open());
    }
    {
        RawConnection raw(path);
        ASSERT_EQ(raw.exec({QStringLiteral("UPDATE schema_version SET version = 99")}), QString());
    }
    expectRefusedUntouched(QStringLiteral("newer"));

    QFile::remove(path);
    {
        RawConnection raw(path);
        ASSERT_EQ(raw.exec({QStringLiteral("CREATE TABLE notes (text TEXT)")}), QString());
    }
    expectRefusedUntouched(QStringLiteral("not a keeper database"));
}

TEST_F(SqliteStoreTest, DamagedFilesAreRefusedAndLeftAlone) {
    QByteArray garbage;
    for (int i = 0; i < 8192; ++i) garbage.append(char((i * 7919) & 0xff));
    writeBytes(path, garbage);
    expectRefusedUntouched(QStringLiteral("not a SQLite database"));

    writeBytes(path, QByteArray("SQLite f", 8)); // cut inside the header
    expectRefusedUntouched(QStringLiteral("not a SQLite database"));

    QFile::remove(path);
    fill(2000);
    QByteArray whole = fileBytes(path);
    ASSERT_GT(whole.size(), 64 * 1024);
    writeBytes(path, whole.left(whole.size() / 2));
    expectRefusedUntouched(QStringLiteral("damaged"));

    // A page overwritten in the middle.
    whole.replace(whole.size() / 2, 4096, QByteArray(4096, '\xA5'));
    writeBytes(path, whole);
    expectRefusedUntouched(QStringLiteral("damaged"));
}

TEST_F(SqliteStoreTest, ALockedDatabaseIsRefusedAndLaterOpens) {
    fill(10);
    {
        RawConnection locker(path);
        ASSERT_EQ(locker.exec({QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"), QStringLiteral("BEGIN EXCLUSIVE"),
                               QStringLiteral("SELECT count(*) FROM users")}),
                  QString());
        expectRefusedUntouched(QStringLiteral("locked"));
        locker.exec({QStringLiteral("COMMIT")});
    }
    SqliteStore store(path, nullptr, quick());
    ASSERT_TRUE(store.open());
    {
        // Another writer holds the write lock: the change fails with a
        // reason, reading goes on, and the next change works.
        RawConnection writer(path);
        ASSERT_EQ(writer.exec({QStringLiteral("BEGIN IMMEDIATE"),
                               QStringLiteral("INSERT INTO users (name, rank) VALUES ('other', 1)")}),
                  QString());
        const StoreResult r = store.putUser(user(QStringLiteral("mine"), 1));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("locked"))) << qPrintable(r.error);
        EXPECT_TRUE(store.users());
        ASSERT_EQ(writer.exec({QStringLiteral("COMMIT")}), QString());
    }
    ASSERT_TRUE(store.putUser(user(QStringLiteral("mine"), 1)));
    EXPECT_EQ(store.users()->size(), 12);
}

TEST_F(SqliteStoreTest, UnusablePlacesGiveOneReason) {
    SqliteStore missing(dir.filePath(QStringLiteral("no/such/folder/Keeper.db")), nullptr);
    StoreResult r = missing.open();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("does not exist"))) << qPrintable(r.error);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("no"))));

    SqliteStore folder(dir.path(), nullptr);
    EXPECT_TRUE(folder.open().error.contains(QStringLiteral("not a file")));
}

TEST_F(SqliteStoreTest, AReadOnlyFileIsRefusedUntouched) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    fill(3);
    QFile::setPermissions(path, QFile::ReadOwner);
    expectRefusedUntouched(QStringLiteral("cannot be written"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(SqliteStoreTest, OtherWritersAreNoticedOnTheTimer) {
    talvoro::testing::ManualClock clock;
    SqliteStore::Options o;
    o.pollMs = 1000;
    SqliteStore robot(path, &clock, o);
    SqliteStore console(path, nullptr);
    ASSERT_TRUE(robot.open());
    ASSERT_TRUE(console.open());
    int changes = 0;
    robot.changed = [&] { ++changes; };

    ASSERT_TRUE(robot.putUser(user(QStringLiteral("own"), 1)));
    clock.advance(1000);
    EXPECT_EQ(changes, 0); // its own writes are not news

    ASSERT_TRUE(console.putUser(user(QStringLiteral("other"), 1)));
    clock.advance(999);
    EXPECT_EQ(changes, 0);
    clock.advance(1);
    EXPECT_EQ(changes, 1);
    clock.advance(5000);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(robot.users()->size(), 2);

    robot.close();
    ASSERT_TRUE(console.putUser(user(QStringLiteral("late"), 1)));
    clock.advance(5000);
    EXPECT_EQ(changes, 1); // a closed store polls nothing
}

TEST(StoreFactory, PicksTheFileFromTheSettings) {
    StoreConfig c;
    c.home = QStringLiteral("/robot");
    EXPECT_EQ(sqlitePath(c), QStringLiteral("/robot/Keeper.db"));
    c.database = QStringLiteral("lists/Channel.db");
    EXPECT_EQ(sqlitePath(c), QStringLiteral("/robot/lists/Channel.db"));
    c.database = QStringLiteral("/var/lib/talvoro/Keeper.db");
    EXPECT_EQ(sqlitePath(c), QStringLiteral("/var/lib/talvoro/Keeper.db"));
    c.database = QStringLiteral("postgresql://bot@db.example/keeper");
    // A server address builds the PostgreSQL store (tested against a real
    // server in tests/storepg); nothing is opened yet.
    const OpenedStore opened = createKeeperStore(c, nullptr);
    ASSERT_TRUE(opened.store) << opened.error.toStdString();
    EXPECT_EQ(opened.store->describe(), QStringLiteral("postgresql://bot@db.example/keeper"));
    EXPECT_EQ(sqlitePath(c), QString());
}

// A file as the version-2 program wrote it (its statements kept here as
// shipped) opens, gains script data, the audit's before and after values and
// the activity counters, and keeps every row.
TEST_F(SqliteStoreTest, MigratesAVersionTwoFileAsShipped) {
    {
        RawConnection raw(path);
        ASSERT_TRUE(raw.isOpen());
        ASSERT_EQ(raw.exec({
                      "CREATE TABLE schema_version (version INTEGER NOT NULL)",
                      "CREATE TABLE users (name TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                      "rank INTEGER NOT NULL DEFAULT 0 CHECK (rank BETWEEN 0 AND 200), "
                      "flags TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', "
                      "changed_by TEXT NOT NULL DEFAULT '', changed_at TEXT, expires TEXT, "
                      "PRIMARY KEY (name, channel))",
                      "CREATE TABLE phrases (phrase TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                      "added_by TEXT NOT NULL DEFAULT '', added_at TEXT, PRIMARY KEY (phrase, channel))",
                      "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
                      "robot TEXT NOT NULL DEFAULT '', actor TEXT NOT NULL DEFAULT '', "
                      "action TEXT NOT NULL DEFAULT '', target TEXT NOT NULL DEFAULT '', "
                      "reason TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT '', "
                      "channel TEXT NOT NULL DEFAULT '')",
                      "CREATE TABLE seen (name TEXT PRIMARY KEY, last_join TEXT, last_leave TEXT, "
                      "last_line_at TEXT, last_line TEXT NOT NULL DEFAULT '', "
                      "channel TEXT NOT NULL DEFAULT '', robot TEXT NOT NULL DEFAULT '')",
                      "CREATE INDEX users_expires ON users (expires) WHERE expires IS NOT NULL",
                      "INSERT INTO schema_version VALUES (2)",
                      "INSERT INTO users (name, rank, flags, changed_at) VALUES ('foo', 120, 'S', "
                      "'2026-01-02T03:04:05.006Z')",
                      "INSERT INTO phrases (phrase) VALUES ('buy gold')",
                      "INSERT INTO audit (at, action, target) VALUES ('2026-01-02T03:04:05.006Z', 'ban', 'bar')",
                      "INSERT INTO seen (name, last_line_at, last_line) VALUES ('bar', "
                      "'2026-01-02T03:04:05.006Z', 'hello')",
                  }),
                  QString());
    }
    SqliteStore store(path, nullptr);
    ASSERT_TRUE(store.open());
    EXPECT_EQ(store.schemaVersion(), SqliteStore::currentVersion());
    const auto s = store.snapshot();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->users.size(), 1);
    EXPECT_EQ(s->users.at(0).changedAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC));
    EXPECT_EQ(s->phrases.size(), 1);
    ASSERT_EQ(s->audit.size(), 1);
    EXPECT_EQ(s->audit.at(0).before, QString());
    AuditRecord next;
    next.action = QStringLiteral("add");
    next.after = QStringLiteral("foo 120 S");
    ASSERT_TRUE(store.appendAudit(next));
    EXPECT_GT(next.id, s->audit.at(0).id);
    EXPECT_EQ(store.audit(1)->at(0).after, QStringLiteral("foo 120 S"));
    EXPECT_EQ(store.seen(QStringLiteral("bar"))->lastLine, QStringLiteral("hello"));
    ASSERT_TRUE(store.putScriptData(QStringLiteral("greet"), QStringLiteral("k"), QStringLiteral("s:v")));
    const QDateTime hour(QDate(2026, 1, 2), QTime(3, 0), Qt::UTC);
    ASSERT_TRUE(store.addActivity({{"", "op", hour, 3, 1, 0, 2, 0, 0}}, {}));
}
