// The shared-database tests need an event loop (notifications arrive on the
// connection's socket) and one private PostgreSQL server for the whole run.
#include "pgfixture.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new talvoro::testing::PgEnvironment);
    return RUN_ALL_TESTS();
}
