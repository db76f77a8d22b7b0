// Choosing the store from the settings: a refused server leaves the keeper
// off unless Fallback=True, which opens Keeper.db and says so in one line;
// and the journal survives a line torn by a crash.
#include "pgfixture.h"
#include "pgjournal.h"
#include "storefactory.h"

#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace talvoro::store;
using namespace talvoro::testing;

namespace {

void writeConfig(const QTemporaryDir& home, const QByteArray& keeper) {
    QFile f(home.filePath("Config.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Keeper]\nEnabled=True\n" + keeper);
}

} // namespace

TEST(FallbackTest, ARefusedServerFallsBackOnlyWhenAllowed) {
    REQUIRE_PG();
    PgServer* pg = PgEnvironment::server();
    const QString address = pg->socketAddress(freshDatabase());
    QTemporaryDir home;
    QFile pw(home.filePath("pw"));
    ASSERT_TRUE(pw.open(QIODevice::WriteOnly));
    pw.write("wrong\n");
    pw.close();
    struct Case {
        const char* settings;
        bool opens;
    };
    for (const Case& c : {Case{"PasswordFile=pw\n", false}, Case{"PasswordFile=pw\nFallback=True\n", true}}) {
        writeConfig(home, c.settings);
        StoreConfig config;
        config.home = home.path();
        config.database = address;
        OpenedStore opened = createKeeperStore(config, nullptr);
        ASSERT_TRUE(opened.store) << opened.error.toStdString();
        QStringList lines;
        opened.store->notice = [&](const QString& l) { lines << l; };
        const StoreResult r = opened.store->open();
        EXPECT_EQ(r.ok, c.opens) << c.settings;
        if (c.opens) {
            EXPECT_TRUE(opened.store->describe().endsWith("Keeper.db")) << opened.store->describe().toStdString();
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains("password authentication failed")) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains("Fallback=True"));
            EXPECT_TRUE(opened.store->putUser(UserEntry{"kept", 10, "", "", "op", {}, {}, ""}));
            // Scripts keep their data in whichever store opened.
            EXPECT_TRUE(opened.store->putScriptData("greet", "k", QString("s:v")));
            EXPECT_EQ(opened.store->scriptData("greet"), (QList<QPair<QString, QString>>{{"k", "s:v"}}));
        } else {
            EXPECT_TRUE(r.error.contains("password authentication failed")) << r.error.toStdString();
            EXPECT_FALSE(QFile::exists(home.filePath("Keeper.db")));
        }
    }
    // A password in the address itself is refused before anything is tried.
    StoreConfig bad;
    bad.home = home.path();
    bad.database = "postgresql://bot:secret@localhost/keeper";
    writeConfig(home, "");
    const OpenedStore refused = createKeeperStore(bad, nullptr);
    EXPECT_FALSE(refused.store);
    EXPECT_TRUE(refused.error.contains("PasswordFile")) << refused.error.toStdString();
    EXPECT_FALSE(refused.error.contains("secret"));
}

TEST(JournalTest, ATornLineIsSkippedAndDoesNotSwallowTheNext) {
    QTemporaryDir home;
    const QString path = home.filePath("journal.jsonl");
    PgJournal journal(path);
    QString error;
    ASSERT_TRUE(journal.append(QJsonObject{{"op", "putUser"}, {"id", "1"}}, &error)) << error.toStdString();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("{\"op\":\"putUs"); // a crash in the middle of a write
    }
    ASSERT_TRUE(journal.append(QJsonObject{{"op", "removeUser"}, {"id", "2"}}, &error));
    int skipped = 0;
    const QList<QJsonObject> changes = journal.load(&skipped);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[1].value("id").toString(), "2");
    EXPECT_EQ(skipped, 1);
    ASSERT_TRUE(journal.rewrite({changes[1]}, &error));
    EXPECT_EQ(journal.load().size(), 1);
    ASSERT_TRUE(journal.rewrite({}, &error));
    EXPECT_FALSE(QFile::exists(path));
}
