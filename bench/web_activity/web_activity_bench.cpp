// bench_web_activity: how long GET /api/activity takes on a store holding
// 30 days of a busy channel. The store gets, for the robot's own channel,
// every hour of 30 days, 1,500 chatters a day and 500 keeper actions a day,
// and as much again for nine other robots in other channels (a fleet's
// store). Then the web console (a real robot's, not logged on) answers the
// Activity page's request: in process (WebConsole::handle, what the API
// itself costs) and over HTTP on 127.0.0.1 (with Qt HttpServer's share).
// Printed: median, 95th percentile and the longest of each, per backend.
//
//   bench_web_activity [--calls 200] [--chatters 1500] [--actions 500]
#include "consolesurface.h"
#include "keeperstore.h"
#include "robot.h"
#include "robotview.h"
#include "webconsole.h"
#include "webstart.h"
#ifdef WEB_ACTIVITY_PG
#include "pgserver.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <cstdio>
#include <vector>

using namespace talvoro;

namespace {

class Nowhere : public ConsoleSurface {
public:
    void insertAtEnd(const QString&, Rgb) override {}
    int length() const override { return 0; }
    void removeFirst(int) override {}
    void clear() override {}
};

class NoView : public RobotView {
public:
    void messageBox(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    void queueAppend(const QString&) override {}
    void queueRemoveFirst() override {}
    void queueClear() override {}
    void setSentCount(int) override {}
    void setLoggingChecked(bool) override {}
    void setTrayChecked(bool) override {}
    void closeProgram() override {}
};

class QuietEngine : public talk::EngineObject {
public:
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray&, QByteArray* out) override { return *out = "", Done; }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }
};

struct Figures {
    double median = 0, p95 = 0, longest = 0;
};

Figures figures(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))], ms.back()};
}

bool fill(store::KeeperStore& s, int chattersPerDay, int actionsPerDay) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime lastHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    const QDate today = QDateTime::currentDateTime().date();
    for (int r = 0; r < 10; ++r) {
        const QString robot = r == 0 ? QStringLiteral("Talvoro") : QStringLiteral("Robot%1").arg(r);
        const QString channel = r == 0 ? QStringLiteral("op talvoro") : QStringLiteral("channel %1").arg(r);
        const int chatters = r == 0 ? chattersPerDay : chattersPerDay / 7;
        const int actions = r == 0 ? actionsPerDay : actionsPerDay / 5;
        QList<store::ActivityHour> hours;
        for (int h = 0; h < 30 * 24; ++h)
            hours << store::ActivityHour{robot, channel, lastHour.addSecs(-3600 * h), 800 + h % 97, 60 + h % 13,
                                         58 + h % 11, 120 + h % 40, qint64(100 + h % 40) * 60, 60};
        if (!s.addActivity(hours, {})) return false;
        for (int d = 0; d < 30; ++d) {
            QList<store::ChatterDay> day;
            for (int c = 0; c < chatters; ++c)
                day << store::ChatterDay{robot, channel, today.addDays(-d), QStringLiteral("chatter%1").arg((c * 7 + d) % (chatters * 2)),
                                         1 + (c * 31 + d) % 400};
            if (!s.addActivity({}, day)) return false;
        }
        store::Snapshot audit;
        for (int d = 0; d < 30; ++d)
            for (int a = 0; a < actions; ++a) {
                store::AuditRecord rec;
                rec.at = now.addSecs(-86400 * d - 86400 * a / std::max(actions, 1));
                rec.robot = robot;
                rec.actor = a % 3 ? QStringLiteral("flood") : QStringLiteral("operator");
                rec.action = a % 5 == 0 ? QStringLiteral("ban") : a % 7 == 0 ? QStringLiteral("set") : QStringLiteral("kick");
                rec.target = QStringLiteral("raider%1").arg(a);
                rec.channel = r == 0 ? QStringLiteral("Op Talvoro") : channel;
                audit.audit << rec;
            }
        if (!s.restore(audit)) return false;
    }
    return true;
}

#ifdef WEB_ACTIVITY_PG
// A store a month old has been vacuumed and analysed by the server itself.
void settle(testing::PgServer& pg) { pg.exec(QStringLiteral("VACUUM ANALYZE"), QStringLiteral("activity")); }
#endif

QByteArray cookieOf(const web::WebConsole::Reply& reply) {
    for (const auto& [name, value] : reply.headers)
        if (name == "Set-Cookie") return value.left(value.indexOf(';'));
    return {};
}

int run(const QString& label, const QByteArray& keeperSection, int calls, int chatters, int actions,
        const std::function<void()>& afterFill = {}) {
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("BotType/quiet"));
    QFile config(home.filePath(QStringLiteral("Config.ini")));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write("[Talvoro]\r\nUsername=Talvoro\r\nPassword=\r\nClient=RATS\r\nServer=127.0.0.1:1\r\nHome=Op Talvoro\r\n"
                 "[Stored]\r\nLogging=False\r\nTray=True\r\n"
                 "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
                 "[Keeper]\r\nEnabled=True\r\n" + keeperSection);
    config.close();
    Nowhere surface;
    NoView view;
    QTemporaryDir keys;
    Robot robot(surface, view,
                {home.path(), keys.path(), {}, [](QString*) { return std::make_unique<QuietEngine>(); }, {}, nullptr,
                 nullptr, {}});
    robot.start();
    if (!robot.keeperStore()) {
        std::fprintf(stderr, "%s: the keeper's store did not open\n", qPrintable(label));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    if (!fill(*robot.keeperStore(), chatters, actions)) {
        std::fprintf(stderr, "%s: filling the store failed\n", qPrintable(label));
        return 1;
    }
    const double filled = double(t.elapsed()) / 1000.0;
    if (afterFill) afterFill();

    web::LiveFeed live;
    web::WebConsole::Options options;
    options.settings = web::parseListen(QStringLiteral("127.0.0.1:0"));
    options.tokenFile = home.filePath(QStringLiteral("WebToken"));
    options.keeperStore = [&robot] { return robot.keeperStore(); };
    web::WebConsole console(robot, live.feed(), robot.console(), robot.context().ticks, options);
    if (!console.start()) return 1;
    QFile tokenFile(options.tokenFile);
    tokenFile.open(QIODevice::ReadOnly);
    const QByteArray token = tokenFile.readAll().trimmed();
    const web::WebConsole::Reply signedIn =
        console.handle("POST", QStringLiteral("/api/signin"), {{"content-type", "application/json"}},
                       "{\"token\":\"" + token + "\"}", QHostAddress::LocalHost);
    const QByteArray cookie = cookieOf(signedIn);
    const QHash<QByteArray, QByteArray> headers{{"cookie", cookie}};
    const QUrlQuery query(QStringLiteral("channel=op%20talvoro"));

    std::vector<double> inProcess, overHttp;
    qsizetype bytes = 0;
    for (int i = 0; i < calls + 5; ++i) {
        QElapsedTimer one;
        one.start();
        const web::WebConsole::Reply r =
            console.handle("GET", QStringLiteral("/api/activity"), headers, {}, QHostAddress::LocalHost, query);
        const double ms = double(one.nsecsElapsed()) / 1e6;
        if (r.status != 200) {
            std::fprintf(stderr, "%s: %d %s\n", qPrintable(label), r.status, r.body.constData());
            return 1;
        }
        bytes = r.body.size();
        if (i >= 5) inProcess.push_back(ms);
    }
    const QByteArray request = "GET /api/activity?channel=op%20talvoro HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                               "\r\n\r\n";
    for (int i = 0; i < std::max(20, calls / 4); ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, console.port());
        QElapsedTimer one;
        one.start();
        socket.write(request);
        QByteArray got;
        while (one.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            got += socket.readAll();
            const qsizetype head = got.indexOf("\r\n\r\n");
            if (head > 0) {
                const qsizetype at = got.indexOf("Content-Length: ");
                const qsizetype length = got.mid(at + 16, got.indexOf("\r\n", at) - at - 16).toLongLong();
                if (got.size() >= head + 4 + length) break;
            }
        }
        overHttp.push_back(double(one.nsecsElapsed()) / 1e6);
    }
    const Figures a = figures(inProcess), b = figures(overHttp);
    std::printf("%-8s store filled in %.1f s (30 days x 10 robots: 7,200 hour rows, %d chatters a day in the busy "
                "channel, %d actions a day)\n",
                qPrintable(label), filled, chatters, actions);
    std::printf("%-8s GET /api/activity (%lld bytes): in process median %.2f ms, p95 %.2f ms, longest %.2f ms over %d "
                "calls\n",
                qPrintable(label), static_cast<long long>(bytes), a.median, a.p95, a.longest, int(inProcess.size()));
    std::printf("%-8s over HTTP on 127.0.0.1: median %.2f ms, p95 %.2f ms, longest %.2f ms over %d calls\n",
                qPrintable(label), b.median, b.p95, b.longest, int(overHttp.size()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int calls = 200, chatters = 1500, actions = 500;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--calls")) calls = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--chatters")) chatters = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--actions")) actions = args[i + 1].toInt();
    }
    // The robot's engine binding makes its personality folder the current
    // one; each run's folder goes with it.
    const QString here = QDir::currentPath();
    int failed = run(QStringLiteral("sqlite"), {}, calls, chatters, actions);
    QDir::setCurrent(here);
#ifdef WEB_ACTIVITY_PG
    testing::PgServer pg;
    QString error;
    if (!pg.start(&error) || !pg.createDatabase(QStringLiteral("activity"), &error)) {
        std::printf("postgres not run here: %s\n", qPrintable(error));
    } else {
        failed |= run(QStringLiteral("postgres"),
                      "Database=" + pg.socketAddress(QStringLiteral("activity")).toUtf8() + "\r\nPasswordFile=" +
                          pg.passwordFile().toUtf8() + "\r\n",
                      calls, chatters, actions, [&pg] { settle(pg); });
    }
#endif
    return failed;
}
