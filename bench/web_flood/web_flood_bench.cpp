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
//   bench_web_flood [--rate 2000] [--seconds 20] [--pages 5] [--idle 200]
#include "conversation.h"
#include "bnetclient.h"
#include "consolefeed.h"
#include "procstatus.h"
#include "robot.h"
#include "robotbridge.h"
#include "terminalsurface.h"
#include "velwinengine.h"
#include "webconsole.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <time.h>

using namespace talvoro;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of a process and all its children still running (the browsers).
double treeCpuSeconds(qint64 root) {
    double total = 0;
    const long tick = sysconf(_SC_CLK_TCK);
    QList<qint64> pids{root};
    for (qsizetype i = 0; i < pids.size(); ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pids[i]));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (f.size() > 12) total += double(f[11].toLongLong() + f[12].toLongLong()) / double(tick);
        }
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(pids[i]), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            QFile children(tasks.next() + QStringLiteral("/children"));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& c : children.readAll().split(' '))
                    if (!c.trimmed().isEmpty() && !pids.contains(c.trimmed().toLongLong())) pids << c.trimmed().toLongLong();
        }
    }
    return total;
}

QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(file, target)) return false;
    }
    return true;
}

QString setKey(QString config, const QString& key, const QString& value) {
    config.replace(QRegularExpression(QStringLiteral("(?m)^%1=.*$").arg(key)), key + QLatin1Char('=') + value);
    return config;
}

class QuietView : public RobotView {
public:
    void messageBox(const QString& text) override { std::fprintf(stderr, "[BOT] %s\n", qPrintable(text)); }
    void queueAppend(const QString&) override {}
    void queueRemoveFirst() override {}
    void queueClear() override {}
    void setSentCount(int) override {}
    void setLoggingChecked(bool) override {}
    void setTrayChecked(bool) override {}
    void closeProgram() override {}
};

// A child process whose standard output is collected.
class Child {
public:
    bool start(const QString& program, const QStringList& args) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { out_ += process_.readAllStandardOutput(); });
        process_.start(program, args);
        return process_.waitForStarted(10000);
    }
    QString match(const QString& pattern) const {
        const auto m = QRegularExpression(pattern).match(QString::fromLatin1(out_));
        return m.hasMatch() ? m.captured(1) : QString();
    }
    void command(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(5000);
    }
    void end() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(15000)) process_.kill();
        out_ += process_.readAllStandardOutput();
    }
    qint64 pid() const { return process_.processId(); }
    const QByteArray& out() const { return out_; }
    ~Child() { end(); }

private:
    QProcess process_;
    QByteArray out_;
};

struct Probe {
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            timespec t{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            const double cpu = double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
            if (last > 0) {
                worstMs = std::max(worstMs, double(now - last) / 1e6 - 10.0);
                worstCpuMs = std::max(worstCpuMs, cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
        });
        clock.start();
        timer.start(10);
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double lastCpu = 0;
    double worstMs = 0;
    double worstCpuMs = 0;
};

int run(bool watched, int rate, int seconds, int pages) {
    const char* name = watched ? "watched" : "plain";
    Child server;
    if (!server.start(QStringLiteral(FLOOD_SERVER), {QStringLiteral("--legacy-account"), QStringLiteral("FloodBot:secret5")}) ||
        !waitFor([&] { return !server.match(QStringLiteral("PORT (\\d+)")).isEmpty(); }, 10000)) {
        std::fprintf(stderr, "%s: the loopback server did not start\n", name);
        return 1;
    }
    QTemporaryDir tmp;
    const QString home = tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Logs"));
    QFile shipped(QStringLiteral(FLOOD_SHIPPED_CONFIG));
    if (!copyTree(QStringLiteral(FLOOD_PERSONALITY), home + QStringLiteral("/BotType/default")) ||
        !shipped.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot lay out the robot's home (personality built?)\n", name);
        return 1;
    }
    QString config = QString::fromLatin1(shipped.readAll());
    config = setKey(config, QStringLiteral("Server"), QStringLiteral("127.0.0.1:") + server.match(QStringLiteral("PORT (\\d+)")));
    config = setKey(config, QStringLiteral("Username"), QStringLiteral("FloodBot"));
    config = setKey(config, QStringLiteral("Password"), QStringLiteral("secret5"));
    config = setKey(config, QStringLiteral("Logging"), QStringLiteral("False"));
    config = setKey(config, QStringLiteral("Listen"), watched ? QStringLiteral("127.0.0.1:0") : QString());
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(config.toLatin1());
    file.close();

    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    web::ConsoleFeed feed(terminal);
    QuietView view;
    Robot robot(watched ? static_cast<ConsoleSurface&>(feed) : terminal, view,
                {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    long handled = 0;
    auto inner = robot.bnet().hooks.onChatEvent;
    robot.bnet().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t index) {
        ++handled;
        inner(packet, index);
    };
    robot.start();
    std::unique_ptr<web::RobotBridge> bridge;
    std::unique_ptr<web::WebConsole> console;
    Child watchers;
    if (watched) {
        bridge = std::make_unique<web::RobotBridge>(robot);
        web::WebConsole::Options options;
        options.settings = web::readWebSettings(home);
        options.tokenFile = home + QStringLiteral("/WebToken");
        console = std::make_unique<web::WebConsole>(*bridge, feed, robot.console(), robot.context().ticks, options);
        if (!console->start()) return 1;
    }
    robot.actions().openConnection(0);
    if (!waitFor([&] { return robot.actions().isLoggedOn() && server.out().contains("JOIN "); }, 20000)) {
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
    std::printf("%-8s longest event-loop stall: %.1f ms late (loop thread's longest CPU between two 10 ms ticks "
                "%.1f ms; load average %s)\n",
                name, stall, stallCpu, loadAverage().constData());
    if (watched) {
        std::printf("%-8s %d Chromium pages watching: browsers' CPU %.2f s = %.1f %% of a core; console lines "
                    "written %llu\n",
                    name, pages, browsers, 100.0 * browsers / wallSeconds,
                    static_cast<unsigned long long>(feed.lines().empty() ? 0 : feed.lines().back().number));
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
    const QString home = tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Logs"));
    QFile shipped(QStringLiteral(FLOOD_SHIPPED_CONFIG));
    if (!copyTree(QStringLiteral(FLOOD_PERSONALITY), home + QStringLiteral("/BotType/default")) ||
        !shipped.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "idle: cannot lay out the robot's home (personality built?)\n");
        return 1;
    }
    QString config = QString::fromLatin1(shipped.readAll());
    config = setKey(config, QStringLiteral("Logging"), QStringLiteral("False"));
    config = setKey(config, QStringLiteral("Listen"), QStringLiteral("127.0.0.1:0"));
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(config.toLatin1());
    file.close();

    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    web::ConsoleFeed feed(terminal);
    QuietView view;
    Robot robot(feed, view, {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    robot.start();
    web::RobotBridge bridge(robot);
    web::WebConsole::Options options;
    options.settings = web::readWebSettings(home);
    options.tokenFile = home + QStringLiteral("/WebToken");
    web::WebConsole console(bridge, feed, robot.console(), robot.context().ticks, options);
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

int argValue(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int rate = argValue(argc, argv, "--rate", 2000);
    const int seconds = argValue(argc, argv, "--seconds", 20);
    const int pages = argValue(argc, argv, "--pages", 5);
    const int idle = argValue(argc, argv, "--idle", 200);
    const char* mode = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];
    if (!mode) {
        int status = 0;
        for (const char* m : {"plain", "watched", "idle"}) {
            QStringList args = {QStringLiteral("--mode"), QLatin1String(m)};
            for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QString::fromLocal8Bit(argv[0]), args);
            if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitCode() != 0) {
                std::fprintf(stderr, "bench_web_flood: the %s run failed\n", m);
                status = 1;
            }
        }
        return status;
    }
    QCoreApplication app(argc, argv);
    if (std::strcmp(mode, "idle") == 0) return runIdle(idle);
    return run(std::strcmp(mode, "watched") == 0, rate, seconds, pages);
}
