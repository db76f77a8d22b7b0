// Ten robots (ten PgStores, each with its own connection and LISTEN) share one
// database on a private server. Each change is made by one robot in turn; the
// other nine are woken by NOTIFY and reload their lists, as the keeper does.
// Prints the propagation time (write call to the last robot's reload, and to
// each robot's wake-up: median and 99th percentile) and the server's work per
// change (statements and rows from pg_stat_statements, commits and tuples
// from pg_stat_database).
//
//   bench_keeper_shared [changes=300] [robots=10] [entries=200]
#include "manualclock.h"
#include "pgserver.h"
#include "pgstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace talvoro;
using namespace talvoro::store;

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

struct Stats {
    double calls = 0, rows = 0, commits = 0, tuples = 0;
};

Stats serverStats(testing::PgServer& pg, const QString& db) {
    Stats s;
    s.calls = pg.query("SELECT coalesce(sum(calls), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid"
                       " WHERE d.datname = '" + db + "' AND query NOT ILIKE '%pg_stat%'", db).toDouble();
    s.rows = pg.query("SELECT coalesce(sum(rows), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid"
                      " WHERE d.datname = '" + db + "' AND query NOT ILIKE '%pg_stat%'", db).toDouble();
    s.commits = pg.query("SELECT xact_commit FROM pg_stat_database WHERE datname = '" + db + "'", db).toDouble();
    s.tuples = pg.query("SELECT tup_returned + tup_fetched + tup_inserted + tup_updated + tup_deleted"
                        " FROM pg_stat_database WHERE datname = '" + db + "'", db).toDouble();
    return s;
}

void turn(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int changes = argc > 1 ? std::max(10, atoi(argv[1])) : 300;
    const int robots = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    const int entries = argc > 3 ? std::max(0, atoi(argv[3])) : 200;

    testing::PgServer::Options po;
    po.extraSettings << "shared_preload_libraries=pg_stat_statements" << "pg_stat_statements.track=all"
                     << "track_counts=on" << "fsync=on" << "synchronous_commit=on";
    testing::PgServer pg(po);
    QString error;
    if (!pg.start(&error)) {
        std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(error));
        return 1;
    }
    const QString db = "keeper";
    if (!pg.createDatabase(db, &error) || !pg.exec("CREATE EXTENSION pg_stat_statements", db, &error)) {
        std::fprintf(stderr, "cannot prepare the database: %s\n", qPrintable(error));
        return 1;
    }

    testing::ManualClock clock;
    struct Robot {
        std::unique_ptr<PgStore> store;
        int wakes = 0;
        qint64 lastWake = 0; // ns on `since`
        qint64 lastReload = 0;
    };
    std::vector<Robot> fleet(static_cast<size_t>(robots));
    QElapsedTimer since;
    since.start();
    for (int i = 0; i < robots; ++i) {
        PgStore::Options o;
        o.address = *parsePgAddress(pg.socketAddress(db), &error);
        o.password = pg.password();
        o.robot = QStringLiteral("Robot%1").arg(i);
        Robot& r = fleet[size_t(i)];
        r.store = std::make_unique<PgStore>(o, &clock);
        r.store->changed = [&r, &since] {
            ++r.wakes;
            r.lastWake = since.nsecsElapsed();
            r.store->users(); // the keeper reloads its copy
            r.lastReload = since.nsecsElapsed();
        };
        if (const StoreResult res = r.store->open(); !res) {
            std::fprintf(stderr, "robot %d: %s\n", i, qPrintable(res.error));
            return 1;
        }
    }
    // A list of realistic size to reload.
    for (int i = 0; i < entries; ++i) {
        UserEntry e{QStringLiteral("user%1").arg(i), i % 100, i % 3 ? "S" : "B", "", "bench",
                    QDateTime::currentDateTimeUtc(), {}, ""};
        fleet[0].store->putUser(e);
    }
    turn(500);
    pg.exec("SELECT pg_stat_statements_reset()", db);
    pg.exec("SELECT pg_stat_reset()", db);
    turn(200);
    const Stats before = serverStats(pg, db);

    std::vector<double> wakeMs, allMs;
    int missed = 0;
    for (int c = 0; c < changes; ++c) {
        Robot& writer = fleet[size_t(c % robots)];
        std::vector<int> wakesBefore;
        for (const Robot& r : fleet) wakesBefore.push_back(r.wakes);
        UserEntry e{QStringLiteral("raider%1").arg(c), 0, "B", "raid", writer.store->describe(),
                    QDateTime::currentDateTimeUtc(), {}, ""};
        const qint64 t0 = since.nsecsElapsed();
        writer.store->putUser(e);
        QElapsedTimer wait;
        wait.start();
        auto allWoken = [&] {
            for (size_t i = 0; i < fleet.size(); ++i)
                if (&fleet[i] != &writer && fleet[i].wakes == wakesBefore[i]) return false;
            return true;
        };
        while (!allWoken() && wait.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        qint64 last = 0;
        for (size_t i = 0; i < fleet.size(); ++i) {
            if (&fleet[i] == &writer) continue;
            if (fleet[i].wakes == wakesBefore[i]) {
                ++missed;
                continue;
            }
            wakeMs.push_back(double(fleet[i].lastWake - t0) / 1e6);
            last = std::max(last, fleet[i].lastReload);
        }
        if (last) allMs.push_back(double(last - t0) / 1e6);
    }
    turn(300);
    const Stats after = serverStats(pg, db);
    const double n = changes;
    std::printf("keeper_shared: %d robots, %d changes, %d entries on the list, PostgreSQL (fsync on)\n", robots,
                changes, entries);
    std::printf("  wake-up of each other robot: median %.2f ms, p99 %.2f ms, max %.2f ms (target: under 2000 ms)\n",
                percentile(wakeMs, 0.5), percentile(wakeMs, 0.99), percentile(wakeMs, 1.0));
    std::printf("  until all %d others reloaded: median %.2f ms, p99 %.2f ms\n", robots - 1, percentile(allMs, 0.5),
                percentile(allMs, 0.99));
    std::printf("  missed notifications: %d\n", missed);
    std::printf("  server per change (write + %d reloads): %.1f statements, %.1f rows, %.1f commits, %.0f tuples\n",
                robots - 1, (after.calls - before.calls) / n, (after.rows - before.rows) / n,
                (after.commits - before.commits) / n, (after.tuples - before.tuples) / n);
    // What those statements were.
    const QString top = pg.query(
        "SELECT string_agg(format('    %s calls, %s rows: %s', calls, rows, left(regexp_replace(query, '\\s+', ' ', 'g'), 90)),"
        " E'\\n' ORDER BY calls DESC) FROM (SELECT * FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid"
        " WHERE d.datname = '" + db + "' AND query NOT ILIKE '%pg_stat%' ORDER BY calls DESC LIMIT 8) x", db);
    std::printf("  statements by calls:\n%s\n", qPrintable(top));
    for (Robot& r : fleet) r.store->close();
    return missed ? 1 : 0;
}
