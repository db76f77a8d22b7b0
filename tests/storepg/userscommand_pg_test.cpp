// `talvoro --users` against the server: --database, the password from
// PasswordFile (never echoed), and copy between the backends.
#include "pgfixture.h"
#include "userscommand.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

using namespace talvoro::store;
using namespace talvoro::testing;

namespace {

struct UsersRun {
    int status;
    QString out, err;
};

UsersRun users(const QString& home, QStringList args) {
    UsersRun r;
    QTextStream out(&r.out), err(&r.err);
    r.status = runUsersCommand(args, home, out, err);
    out.flush();
    err.flush();
    return r;
}

QString exportBody(const QString& text) {
    QStringList lines = text.split('\n');
    lines.removeIf([](const QString& l) { return l.startsWith('#'); });
    return lines.join('\n');
}

} // namespace

TEST(UsersCommandPgTest, DatabaseOptionAndCopyBothWays) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString address = pg->socketAddress(freshDatabase());
    QTemporaryDir home;
    QFile::copy(pg->passwordFile(), home.filePath("db-password"));
    QFile ini(home.filePath("Config.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Keeper]\nEnabled=True\nDatabase=\nPasswordFile=db-password\n");
    ini.close();

    ASSERT_EQ(users(home.path(), {"add", "Troll#2", "0", "B"}).status, 0);
    ASSERT_EQ(users(home.path(), {"add", "friend", "60", "SD"}).status, 0);
    const UsersRun copied = users(home.path(), {"copy", "embedded", address});
    ASSERT_EQ(copied.status, 0) << copied.err.toStdString();
    EXPECT_TRUE(copied.out.contains("Copied 2 entries")) << copied.out.toStdString();

    const UsersRun onServer = users(home.path(), {"--database", address, "export"});
    ASSERT_EQ(onServer.status, 0) << onServer.err.toStdString();
    EXPECT_TRUE(onServer.out.contains("troll 0 B"));
    ASSERT_EQ(users(home.path(), {"rem", "troll", "--database", address}).status, 0);

    ASSERT_EQ(users(home.path(), {"copy", address, home.filePath("back.db")}).status, 0);
    const UsersRun back = users(home.path(), {"--database", "back.db", "export"});
    const UsersRun server = users(home.path(), {"--database", address, "export"});
    EXPECT_EQ(exportBody(back.out), exportBody(server.out));
    EXPECT_FALSE(back.out.contains("troll"));

    for (const UsersRun& r : {copied, onServer, back, server}) {
        EXPECT_FALSE(r.out.contains(pg->password()));
        EXPECT_FALSE(r.err.contains(pg->password()));
    }
    // The protected form works as well as the clear one.
    qputenv("TALVORO_KEY_DIR", QFile::encodeName(home.filePath("keys")));
    const UsersRun protect = users(home.path(), {"protect-password", "db-password"});
    ASSERT_EQ(protect.status, 0) << protect.err.toStdString();
    QFile protectedFile(home.filePath("db-password"));
    ASSERT_TRUE(protectedFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(protectedFile.readAll().startsWith("tvpw1:"));
    protectedFile.close();
    EXPECT_EQ(users(home.path(), {"--database", address, "list"}).status, 0);
    qunsetenv("TALVORO_KEY_DIR");

    // A wrong password: one line, exit status 1, the robot's files untouched.
    QFile wrong(home.filePath("db-password"));
    ASSERT_TRUE(wrong.open(QIODevice::WriteOnly));
    wrong.write("not-the-password\n");
    wrong.close();
    const UsersRun refused = users(home.path(), {"--database", address, "list"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.contains("password authentication failed")) << refused.err.toStdString();
    EXPECT_EQ(refused.err.count('\n'), 1);
}
