// The test helper itself: the server runs unprivileged, answers on its socket
// and survives a stop, a crash and a start.
#include "pgfixture.h"

#include "pgstore.h"

#include <QFileInfo>
#include <unistd.h>

using talvoro::testing::PgEnvironment;

TEST(PgServerHelper, RunsUnprivilegedAndRestarts) {
    REQUIRE_PG();
    auto* pg = PgEnvironment::server();
    EXPECT_EQ(pg->query("SELECT 1"), "1");
    if (::geteuid() == 0) {
        EXPECT_NE(QFileInfo(pg->dataDir()).ownerId(), 0u);
    }
    ASSERT_TRUE(pg->exec("CREATE TABLE keep(x int); INSERT INTO keep VALUES (7)"));
    ASSERT_TRUE(pg->stop());
    EXPECT_TRUE(pg->query("SELECT 1").isEmpty());
    QString error;
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    pg->kill();
    ASSERT_TRUE(pg->start(&error)) << error.toStdString();
    EXPECT_EQ(pg->query("SELECT x FROM keep"), "7");
    EXPECT_TRUE(pg->exec("DROP TABLE keep"));
}

TEST(PgServerHelper, ATcpServerOnAFreeLoopbackPortTakesTheHostPortAddress) {
    talvoro::testing::PgServer::Options o;
    o.tcp = true;
    talvoro::testing::PgServer pg(o);
    QString error;
    ASSERT_TRUE(pg.start(&error)) << error.toStdString();
    ASSERT_TRUE(pg.createDatabase("keeper", &error)) << error.toStdString();
    talvoro::store::PgStore::Options so;
    const auto address = talvoro::store::parsePgAddress(pg.tcpAddress("keeper"), &error);
    ASSERT_TRUE(address) << error.toStdString();
    EXPECT_EQ(address->host, "127.0.0.1");
    so.address = *address;
    so.password = pg.password();
    talvoro::store::PgStore store(so, nullptr);
    const talvoro::store::StoreResult r = store.open();
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(store.putUser(talvoro::store::UserEntry{"over", 1, "", "", "tcp", {}, {}, ""}));
    store.close();
    EXPECT_TRUE(pg.stop());
}
