// The test helper itself: the server runs unprivileged, answers on its socket
// and survives a stop, a crash and a start.
#include "pgfixture.h"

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
