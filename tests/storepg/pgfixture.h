// One private PostgreSQL server for the test run, a fresh database per test,
// and a helper that turns the event loop until a condition holds.
#pragma once

#include "pgserver.h"

#include <QString>
#include <functional>
#include <gtest/gtest.h>

namespace talvoro::testing {

class PgEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    // The run's server, started on first use; null when it cannot start
    // (the reason in startError()).
    static PgServer* server();
    static QString startError();
};

// Turns the event loop until `done` holds or `timeoutMs` of real time passed.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// A fresh database on the run's server, named after the running test.
QString freshDatabase();

} // namespace talvoro::testing

#define REQUIRE_PG()                                                                     \
    do {                                                                                 \
        if (!::talvoro::testing::PgEnvironment::server())                               \
            GTEST_FAIL() << "no PostgreSQL server: "                                    \
                         << ::talvoro::testing::PgEnvironment::startError().toStdString(); \
    } while (0)
