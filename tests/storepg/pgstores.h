// Building PgStores on the run's server for a test: each with its robot
// name, its own journal in a temporary home, manual timers and the console
// lines it said.
#pragma once

#include "manualclock.h"
#include "pgfixture.h"
#include "pgstore.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace talvoro::testing {

struct TestPgStore {
    QTemporaryDir home;
    ManualClock clock;
    std::unique_ptr<store::PgStore> store;
    QStringList lines;   // notice lines
    int changes = 0;     // changed() calls
};

inline std::unique_ptr<TestPgStore> makePgStore(const QString& database, const QString& robot,
                                                std::function<void(store::PgStore::Options&)> tweak = {}) {
    auto t = std::make_unique<TestPgStore>();
    PgServer* pg = PgEnvironment::server();
    store::PgStore::Options o;
    QString error;
    o.address = *store::parsePgAddress(pg->socketAddress(database), &error);
    o.password = pg->password();
    o.robot = robot;
    o.journalPath = t->home.filePath("Keeper-journal.jsonl");
    if (tweak) tweak(o);
    t->store = std::make_unique<store::PgStore>(o, &t->clock);
    TestPgStore* raw = t.get();
    t->store->notice = [raw](const QString& line) { raw->lines << line; };
    t->store->changed = [raw] { ++raw->changes; };
    return t;
}

inline store::UserEntry entry(const QString& name, int rank, const QString& flags = {}, const QString& channel = {}) {
    store::UserEntry e;
    e.name = name;
    e.rank = rank;
    e.flags = flags;
    e.channel = channel;
    e.changedBy = "tester";
    e.changedAt = QDateTime::currentDateTimeUtc();
    e.changedAt.setTime(QTime(e.changedAt.time().hour(), e.changedAt.time().minute(), e.changedAt.time().second(),
                              e.changedAt.time().msec()));
    return e;
}

} // namespace talvoro::testing
