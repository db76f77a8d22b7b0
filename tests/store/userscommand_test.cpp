#include "userscommand.h"

#include "sqlitestore.h"
#include "storetestutil.h"
#include "userlist.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace talvoro::store;
using namespace talvoro::store::testing;

namespace {

struct CommandRun {
    int status;
    QString out;
    QString err;
};

CommandRun users(const QString& home, const QStringList& args) {
    CommandRun r;
    QTextStream out(&r.out);
    QTextStream err(&r.err);
    r.status = runUsersCommand(args, home, out, err);
    out.flush();
    err.flush();
    return r;
}

QList<UserEntry> stored(const QString& home) {
    SqliteStore store(QDir(home).filePath(QStringLiteral("Keeper.db")), nullptr);
    EXPECT_TRUE(store.open());
    return store.users().value_or(QList<UserEntry>{});
}

} // namespace

TEST(UserLines, OlderRobotsLinesAndTheirErrors) {
    struct Case {
        const char* line;
        const char* name; // "" = refused
        int rank;
        const char* flags;
    };
    const Case cases[] = {
        {"Foo 100", "foo", 100, ""},
        {"  Foo#2\t 100   sd ", "foo", 100, "DS"},
        {"[clan]* 20 S", "[clan]*", 20, "S"},
        {"foo 100 B reason=spam%20bot", "foo", 100, "B"},
        {"foo", "", 0, ""},
        {"foo abc", "", 0, ""},
        {"foo 201", "", 0, ""},
        {"foo -1", "", 0, ""},
        {"foo 10 S+", "", 0, ""},
        {"foo 10 SX", "", 0, ""}, // X is no flag
        {"foo 10 S extra", "", 0, ""},
        {"foo 10 colour=red", "", 0, ""},
        {"foo 10 expires=tomorrow", "", 0, ""},
        {"foo@Other 10", "", 0, ""},
        {"foo 10 B reason=spam%0A/ban%20boss", "", 0, ""}, // a ban message stays one line
    };
    for (const Case& c : cases) {
        QString why;
        const auto e = parseUserLine(QString::fromUtf8(c.line), &why);
        EXPECT_EQ(e.has_value(), *c.name != 0) << c.line;
        EXPECT_EQ(why.isEmpty(), e.has_value()) << c.line;
        if (!e) continue;
        EXPECT_EQ(e->name, QString::fromUtf8(c.name)) << c.line;
        EXPECT_EQ(e->rank, c.rank) << c.line;
        EXPECT_EQ(e->flags, QString::fromUtf8(c.flags)) << c.line;
    }

    UserEntry full;
    full.name = QStringLiteral("foo");
    full.rank = 7;
    full.flags = QStringLiteral("BS");
    full.reason = QStringLiteral("raid 100% = bad; see #ops");
    full.channel = QStringLiteral("op clan");
    full.changedBy = QStringLiteral("Boss Man");
    full.changedAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    full.expires = full.changedAt.addDays(7);
    QString why;
    const auto back = parseUserLine(formatUserLine(full), &why);
    ASSERT_TRUE(back) << qPrintable(why);
    EXPECT_EQ(back->reason, full.reason);
    EXPECT_EQ(back->channel, full.channel);
    EXPECT_EQ(back->changedBy, full.changedBy);
    EXPECT_EQ(back->changedAt, full.changedAt);
    EXPECT_EQ(back->expires, full.expires);
}

TEST(UsersCommand, ManagesTheListAndRoundTrips) {
    QTemporaryDir home;
    EXPECT_EQ(users(home.path(), {"add", "Foo#2", "100", "sd"}).status, 0);
    EXPECT_EQ(users(home.path(), {"add", "[x]*", "0", "B"}).status, 0);
    const CommandRun changed = users(home.path(), {"add", "foo", "120"});
    EXPECT_EQ(changed.status, 0);
    EXPECT_TRUE(changed.out.contains(QStringLiteral("was foo"))) << qPrintable(changed.out);
    EXPECT_EQ(users(home.path(), {"add", "foo", "300"}).status, 2);
    // Flags other than S, B and D are refused with the list of the valid ones, and nothing is stored.
    const CommandRun unknown = users(home.path(), {"add", "uxq", "5", "QZ"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("QZ are not flags; the flags are S (safe), B (banned on sight) "
                                                     "and D (may get ops)")))
        << qPrintable(unknown.err);
    EXPECT_EQ(users(home.path(), {"add", "foo"}).status, 2);
    EXPECT_EQ(users(home.path(), {"frob"}).status, 2);
    EXPECT_EQ(users(home.path(), {}).status, 2);

    const CommandRun list = users(home.path(), {"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("[x]*"))) << qPrintable(list.out);
    EXPECT_TRUE(list.out.contains(QStringLiteral("2 entries")));

    EXPECT_EQ(users(home.path(), {"rem", "foo."}).status, 1); // another account
    const CommandRun gone = users(home.path(), {"rem", "FOO"});
    EXPECT_EQ(gone.status, 0);
    const CommandRun again = users(home.path(), {"rem", "foo"});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("not on the list")));

    // An older robot's file: the good lines go in, each bad one is named.
    const QString file = home.filePath(QStringLiteral("old.txt"));
    writeBytes(file, "# exported by an older robot\r\nalpha 10 S\r\n\r\nbeta\r\ngamma 250 B\r\n"
                     "delta 20 sb\r\n\xe9ric 30\r\n");
    const CommandRun imported = users(home.path(), {"import", file});
    EXPECT_EQ(imported.status, 1);
    EXPECT_TRUE(imported.err.contains(QStringLiteral("line 4: needs a name and a rank"))) << qPrintable(imported.err);
    EXPECT_TRUE(imported.err.contains(QStringLiteral("line 5: rank 250"))) << qPrintable(imported.err);
    EXPECT_FALSE(imported.err.contains(QStringLiteral("line 2")));
    EXPECT_TRUE(imported.out.contains(QStringLiteral("Imported 3 entries"))) << qPrintable(imported.out);
    EXPECT_EQ(stored(home.path()).size(), 4);
    EXPECT_EQ(users(home.path(), {"import", home.filePath(QStringLiteral("missing.txt"))}).status, 1);

    // export -> import into an empty home gives the same entries.
    const CommandRun exported = users(home.path(), {"export"});
    ASSERT_EQ(exported.status, 0);
    QTemporaryDir other;
    const QString copy = other.filePath(QStringLiteral("users.txt"));
    writeBytes(copy, exported.out.toUtf8());
    EXPECT_EQ(users(other.path(), {"import", copy}).status, 0);
    const QList<UserEntry> a = stored(home.path());
    const QList<UserEntry> b = stored(other.path());
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].rank, b[i].rank);
        EXPECT_EQ(a[i].flags, b[i].flags);
        EXPECT_EQ(a[i].changedBy, b[i].changedBy);
        EXPECT_EQ(a[i].changedAt.toSecsSinceEpoch(), b[i].changedAt.toSecsSinceEpoch());
    }
    EXPECT_TRUE(std::any_of(b.begin(), b.end(), [](const UserEntry& e) { return e.name == QString::fromUtf8("\xc3\xa9ric"); }));
}

TEST(UsersCommand, DamagedDatabaseIsReportedNotReplaced) {
    QTemporaryDir home;
    const QString db = home.filePath(QStringLiteral("Keeper.db"));
    writeBytes(db, QByteArray(3000, 'x'));
    const CommandRun r = users(home.path(), {"add", "foo", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("not a SQLite database"))) << qPrintable(r.err);
    EXPECT_EQ(fileBytes(db), QByteArray(3000, 'x'));
}

// The real program adds entries from two shells while the robot's store
// writes and reloads: every write of all three ends up stored.
TEST(UsersCommand, ConcurrentWritersLoseNothing) {
    const QString program = QStringLiteral(STORE_BIN_DIR "/talvoro-headless");
    if (!QFileInfo(program).isExecutable()) GTEST_SKIP() << "talvoro-headless not built";
    QTemporaryDir home;
    SqliteStore robot(home.filePath(QStringLiteral("Keeper.db")), nullptr);
    ASSERT_TRUE(robot.open());
    int noticed = 0;
    robot.changed = [&] { ++noticed; };
    UserList list(robot);

    constexpr int kEach = 15;
    QList<QProcess*> shells;
    for (const char* prefix : {"one", "two"}) {
        auto* shell = new QProcess;
        shell->setProgram(QStringLiteral("/bin/sh"));
        shell->setArguments({QStringLiteral("-c"),
                             QStringLiteral("i=0; while [ $i -lt %1 ]; do \"$0\" --home \"$1\" --users add %2$i 10 S "
                                            ">/dev/null || exit 1; i=$((i+1)); done")
                                 .arg(kEach)
                                 .arg(QLatin1String(prefix)),
                             program, home.path()});
        shell->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell->start();
        shells << shell;
    }
    int mine = 0;
    QElapsedTimer limit;
    limit.start();
    auto running = [&] {
        return std::any_of(shells.begin(), shells.end(), [](QProcess* p) { return p->state() != QProcess::NotRunning; });
    };
    while (running() && limit.elapsed() < 120000) {
        UserEntry e;
        e.name = QStringLiteral("robot%1").arg(mine);
        e.rank = 5;
        ASSERT_TRUE(robot.putUser(e)) << mine;
        ++mine;
        ASSERT_TRUE(list.reload());
        robot.pollForChanges();
        shells.first()->waitForFinished(20);
        shells.last()->waitForFinished(20);
    }
    for (QProcess* shell : shells) {
        if (shell->state() != QProcess::NotRunning) {
            EXPECT_TRUE(shell->waitForFinished(60000));
        }
        EXPECT_EQ(shell->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(shell->exitCode(), 0);
        delete shell;
    }
    ASSERT_TRUE(list.reload());
    EXPECT_EQ(list.entries().size(), 2 * kEach + mine);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(list.standing(QStringLiteral("one%1").arg(kEach - 1), {}, now).safe);
    EXPECT_TRUE(list.standing(QStringLiteral("two0"), {}, now).safe);
    robot.pollForChanges();
    EXPECT_GE(noticed, 1);
}
