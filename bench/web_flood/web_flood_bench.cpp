// bench_web_flood: what watching costs the robot. The loopback Battle.net
// server, in its own process, sends a logged-on headless robot chat events
// at a steady 2,000 a second (70 % talk from thousands of users, joins,
// leaves, whispers); the robot's console goes to /dev/null. Run once without
// the web console and once with it and five Chromium pages (each its own
// session) watching the live console. Printed for each: the robot's CPU
// (user + system, per second of flood and per event), the longest
// event-loop stall (how late a 10 ms timer came, and the loop thread's CPU
// between two ticks), the lines the watchers got. Each run is a process of
// its own so the CPU figures are the robot's alone; the browsers' own CPU
// is printed beside them.
//
// A third run holds idle connections open against the console (connected,
// nothing sent, as anyone who can reach the port may) and prints how many
// were held and how long a signed-in request and a new sign-in then took.
//
// Then each floods it with --burst events as fast as it takes them: the
// robot's throughput, with watchers and without.
//
//   bench_web_flood [--rate 2000] [--seconds 20] [--pages 5] [--idle 200] [--burst 100000]
#include "conversation.h"
#include "bnetclient.h"
#include "consolefeed.h"
#include "floodharness.h"
#include "robot.h"
#include "webstart.h"
#include "terminalsurface.h"
#include "velwinengine.h"
#include "webconsole.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>
#include <vector>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

int run(bool watched, int rate, int seconds, int pages, int burst) {
    const char* name = watched ? "watched" : "plain";
    FloodRig rig;
    if (!rig.start(name, {{QStringLiteral("Logging"), QStringLiteral("False")},
                          {QStringLiteral("Listen"), watched ? QStringLiteral("127.0.0.1:0") : QString()}}))
        return 1;
    FloodServer& server = rig.server;
    QTemporaryDir& tmp = rig.tmp;
    const QString home = rig.home;

    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    web::LiveFeed live;
    QuietView view;
    Robot robot(terminal, view,
                {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    if (watched) robot.addObserver(&live);
    long handled = 0;
    auto inner = robot.bnet().hooks.onChatEvent;
    robot.bnet().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t index) {
        ++handled;
        inner(packet, index);
    };
    robot.start();
    std::unique_ptr<web::WebConsole> console;
    Child watchers;
    if (watched) {
        web::WebConsole::Options options;
        options.settings = web::readWebSettings(home);
        options.tokenFile = home + QStringLiteral("/WebToken");
        console = std::make_unique<web::WebConsole>(robot, live.feed(), robot.console(), robot.context().ticks, options);
        if (!console->start()) return 1;
    }
    robot.actions().openConnection(0);
    if (!waitFor([&] { return robot.actions().isLoggedOn() && server.said("JOIN "); }, 20000)) {
        std::fprintf(stderr, "%s: the robot did not log on\n", name);
        return 1;
    }
    if (watched) {
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(console->port());
        if (QStringLiteral(FLOOD_NODE).isEmpty() || !watchers.start(QStringLiteral(FLOOD_NODE),
                {QStringLiteral(FLOOD_WATCHERS), QStringLiteral("--url"), url, QStringLiteral("--token-file"),
                 home + QStringLiteral("/WebToken"), QStringLiteral("--pages"), QString::number(pages)})) {
            std::fprintf(stderr, "%s: cannot start the watchers (node, and `ctest -R browser_npm_ci` once)\n", name);
            return 1;
        }
        if (!waitFor([&] { return watchers.out().contains("WATCHING") && console->watchers() == pages; }, 120000)) {
            std::fprintf(stderr, "%s: the %d watchers did not come up\n", name, pages);
            return 1;
        }
    }
    // Quiet first: the engine's start-up work (loading the personality,
    // its pattern index) must not count as the flood's.
    waitFor([] { return false; }, 1500);
    for (int i = 0; i < 120; ++i) {
        const double before = cpuSeconds();
        waitFor([] { return false; }, 500);
        if (cpuSeconds() - before < 0.02) break;
    }
    handled = 0;

    const int events = rate * seconds;
    Probe probe;
    probe.start();
    const double cpu0 = cpuSeconds();
    const double browsers0 = watched ? treeCpuSeconds(watchers.pid()) : 0;
    QElapsedTimer wall;
    wall.start();
    server.command("flood " + QByteArray::number(events) + ' ' + QByteArray::number(rate));
    const bool all = waitFor([&] { return handled >= events; }, seconds * 4000 + 30000);
    const double wallSeconds = double(wall.elapsed()) / 1000.0;
    const double cpu = cpuSeconds() - cpu0;
    const double browsers = watched ? treeCpuSeconds(watchers.pid()) - browsers0 : 0;
    const double stall = probe.worstMs, stallCpu = probe.worstCpuMs;
    waitFor([] { return false; }, 1500); // the last batch reaches the pages
    std::printf("%-8s %ld of %d events%s at %d a second in %.1f s wall; robot CPU %.2f s = %.1f %% of a core "
                "(%.1f us per event)\n",
                name, handled, events, all ? "" : " (INCOMPLETE)", rate, wallSeconds, cpu, 100.0 * cpu / wallSeconds,
                1e6 * cpu / double(std::max<long>(handled, 1)));
    // Throughput: as many events as the robot takes, as fast as it takes them.
    if (burst > 0) {
        handled = 0;
        QElapsedTimer burstWall;
        burstWall.start();
        server.command("flood " + QByteArray::number(burst) + " 0");
        const bool took = waitFor([&] { return handled >= burst; }, 120000);
        const double burstSeconds = double(burstWall.elapsed()) / 1000.0;
        std::printf("%-8s throughput: %ld of %d events%s as fast as the robot takes them in %.2f s = %.0f events a "
                    "second\n",
                    name, handled, burst, took ? "" : " (INCOMPLETE)", burstSeconds,
                    double(handled) / std::max(burstSeconds, 0.001));
        waitFor([] { return false; }, 1500);
    }
    std::printf("%-8s longest event-loop stall: %.1f ms late (loop thread's longest CPU between two 10 ms ticks "
                "%.1f ms; load average %s)\n",
                name, stall, stallCpu, loadAverage().constData());
    if (watched) {
        std::printf("%-8s %d Chromium pages watching: browsers' CPU %.2f s = %.1f %% of a core; console lines "
                    "written %llu\n",
                    name, pages, browsers, 100.0 * browsers / wallSeconds,
                    static_cast<unsigned long long>(live.feed().lines().empty() ? 0 : live.feed().lines().back().number));
        std::printf("%-8s watchers at the end %d, dropped for falling behind %d\n", name, console->watchers(),
                    console->droppedWatchers());
        watchers.end();
        for (const QByteArray& line : watchers.out().split('\n'))
            if (line.startsWith("SEEN")) std::printf("%-8s page %s\n", name, line.mid(5).constData());
    }
    std::fflush(stdout);
    console.reset();
    robot.shutdown();
    std::fclose(devnull);
    return all ? 0 : 1;
}

// One HTTP request on a connection of its own; the answer's head and body
// once all of it is in (what came, when it did not within 5 s).
QByteArray exchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray got;
    socket.write(request);
    waitFor([&] {
        got += socket.readAll();
        const qsizetype end = got.indexOf("\r\n\r\n");
        if (end < 0) return socket.state() == QAbstractSocket::UnconnectedState;
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\r\nContent-Length: *(\\d+)"),
                                                             QRegularExpression::CaseInsensitiveOption)
                                              .match(QString::fromLatin1(got.left(end + 2)));
        return !m.hasMatch() || got.size() - end - 4 >= m.captured(1).toLongLong();
    }, 5000);
    return got;
}

int runIdle(int idle) {
    QTemporaryDir tmp;
    const QString home = floodHome(tmp, 0, QStringLiteral(FLOOD_SHIPPED_CONFIG), QStringLiteral(FLOOD_PERSONALITY),
                                   {{QStringLiteral("Logging"), QStringLiteral("False")},
                                    {QStringLiteral("Listen"), QStringLiteral("127.0.0.1:0")}});
    if (home.isEmpty()) {
        std::fprintf(stderr, "idle: cannot lay out the robot's home (personality built?)\n");
        return 1;
    }

    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    web::LiveFeed live;
    QuietView view;
    Robot robot(terminal, view, {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    robot.addObserver(&live);
    robot.start();
    web::WebConsole::Options options;
    options.settings = web::readWebSettings(home);
    options.tokenFile = home + QStringLiteral("/WebToken");
    web::WebConsole console(robot, live.feed(), robot.console(), robot.context().ticks, options);
    if (!console.start()) return 1;
    const quint16 port = console.port();
    QFile tokenFile(options.tokenFile);
    if (!tokenFile.open(QIODevice::ReadOnly)) return 1;
    const QByteArray token = tokenFile.readAll().trimmed();
    auto signIn = [&] {
        const QByteArray body = "{\"token\":\"" + token + "\"}";
        return exchange(port, "POST /api/signin HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Connection: close\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const QByteArray first = signIn();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Set-Cookie: (talvoro_session=[^;\r\n]+)"),
                           QRegularExpression::CaseInsensitiveOption).match(QString::fromLatin1(first));
    if (!m.hasMatch()) {
        std::fprintf(stderr, "idle: the first sign-in failed\n");
        return 1;
    }
    const QByteArray cookie = m.captured(1).toLatin1();

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < idle; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket* socket = held.back().get();
        socket->connectToHost(QHostAddress::LocalHost, port);
        // The event loop runs meanwhile, so the console accepts as a server would.
        waitFor([socket] { return socket->state() == QAbstractSocket::ConnectedState; }, 2000);
    }
    waitFor([] { return false; }, 200);
    int open = 0;
    for (const auto& socket : held) open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;

    QElapsedTimer t;
    t.start();
    const QByteArray status = exchange(port, "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                                                 "\r\nConnection: close\r\n\r\n");
    const double statusMs = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const QByteArray second = signIn();
    const double signInMs = double(t.nsecsElapsed()) / 1e6;
    const bool served = status.startsWith("HTTP/1.1 200") && second.startsWith("HTTP/1.1 200");
    std::printf("idle     %d idle connections opened, %d still open on the client side (the console keeps at most "
                "%d and closed the oldest to make room)\n",
                idle, open, options.limits.connections);
    std::printf("idle     signed-in request %s in %.1f ms, new sign-in %s in %.1f ms (target: both served within "
                "1000 ms)\n",
                status.startsWith("HTTP/1.1 200") ? "served" : "NOT SERVED", statusMs,
                second.startsWith("HTTP/1.1 200") ? "served" : "NOT SERVED", signInMs);
    std::fflush(stdout);
    held.clear();
    robot.shutdown();
    std::fclose(devnull);
    return served ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const int rate = argValue(argc, argv, "--rate", 2000);
    const int seconds = argValue(argc, argv, "--seconds", 20);
    const int burst = argValue(argc, argv, "--burst", 100000);
    const int pages = argValue(argc, argv, "--pages", 5);
    const int idle = argValue(argc, argv, "--idle", 200);
    const char* mode = modeArg(argc, argv);
    if (!mode) return runModes(argc, argv, "bench_web_flood", {"plain", "watched", "idle"});
    QCoreApplication app(argc, argv);
    if (std::strcmp(mode, "idle") == 0) return runIdle(idle);
    return run(std::strcmp(mode, "watched") == 0, rate, seconds, pages, burst);
}
