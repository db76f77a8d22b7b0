// bench_robot_flood: the loopback Battle.net server, in its own process,
// floods a logged-on robot with chat events (70 % talk from thousands of
// users, joins, leaves, whispers) as fast as the robot's socket takes them.
// The robot runs in this process, headless (console to /dev/null) and behind
// its window on the offscreen platform, each in a child of its own. Printed:
// events per CPU-second of the robot, the longest event-loop stall (how late
// a 10 ms timer came), RssAnon at start, peak and end. A third child writes a
// million fade lines to the window console and prints its memory on the way.
//
//   bench_robot_flood [--events N] [--window-events N] [--lines N]
#include "consolewriter.h"
#include "mainwindow.h"
#include "procstatus.h"
#include "robot.h"
#include "robotview.h"
#include "bnetclient.h"
#include "settings.h"
#include "terminalsurface.h"
#include "velwinengine.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <time.h>

using namespace talvoro;

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds of this process so far.
std::pair<double, double> userSystemSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6,
            double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6};
}

double mb(long kb) { return double(kb) / 1024.0; }

// The machine's one-minute load: stalls in wall time include waiting for a core.
QByteArray loadAverage() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0) : QByteArray("?");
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

// Runs the event loop until done() or the time is up. The loop waits for
// its next event as the program's own does (processEvents with a time limit
// never waits, and its spinning would count as the robot's CPU time); a
// 20 ms timer wakes it to look at the clock.
bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(20);
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The headless front end's view, without standard input.
class QuietView : public RobotView {
public:
    void messageBox(const QString& text) override { std::fprintf(stderr, "[BOT] %s\n", qPrintable(text)); }
    void queueAppend(const QString&) override {}
    void queueRemoveFirst() override {}
    void queueClear() override {}
    void setSentCount(int count) override { sent = count; }
    void setLoggingChecked(bool) override {}
    void setTrayChecked(bool) override {}
    void closeProgram() override {}
    int sent = 0;
};

// The server process: prints "PORT n", then a line per step.
class Server {
public:
    bool start() {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(FLOOD_SERVER), {QStringLiteral("--legacy-account"), QStringLiteral("FloodBot:secret5")});
        if (!process_.waitForStarted(10000)) return false;
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            out_ += process_.readAllStandardOutput();
        });
        return waitFor([this] { return port() > 0; }, 10000);
    }
    int port() const {
        const auto m = QRegularExpression(QStringLiteral("PORT (\\d+)")).match(QString::fromLatin1(out_));
        return m.hasMatch() ? m.captured(1).toInt() : 0;
    }
    bool said(const QByteArray& what) const { return out_.contains(what); }
    void command(const QByteArray& line) {
        process_.write(line + '\n');
        process_.waitForBytesWritten(5000);
    }
    ~Server() {
        command("quit");
        if (!process_.waitForFinished(5000)) process_.kill();
    }

private:
    QProcess process_;
    QByteArray out_;
};

QString makeHome(const QTemporaryDir& tmp, int port) {
    const QString home = tmp.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Logs"));
    if (!copyTree(QStringLiteral(FLOOD_PERSONALITY), home + QStringLiteral("/BotType/default"))) return {};
    QFile shipped(QStringLiteral(FLOOD_SHIPPED_CONFIG));
    if (!shipped.open(QIODevice::ReadOnly)) return {};
    QString config = QString::fromLatin1(shipped.readAll());
    config = setKey(config, QStringLiteral("Server"), QStringLiteral("127.0.0.1:%1").arg(port));
    config = setKey(config, QStringLiteral("Username"), QStringLiteral("FloodBot"));
    config = setKey(config, QStringLiteral("Password"), QStringLiteral("secret5"));
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(config.toLatin1());
    return home;
}

// A 10 ms timer: its lateness is how long the loop did not answer. Also
// samples the peak of RssAnon.
struct Probe {
    Probe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            if (last > 0) {
                worstMs = std::max(worstMs, double(now - last) / 1e6 - 10.0);
                worstCpuMs = std::max(worstCpuMs, cpu - lastCpu);
            }
            last = now;
            lastCpu = cpu;
            if (++ticks % 10 == 0) peakKb = std::max(peakKb, benchgen::rss_anon_kb());
        });
    }
    static double wallMs() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
    void start() {
        worstMs = 0;
        worstCpuMs = 0;
        last = 0;
        peakKb = benchgen::rss_anon_kb();
        clock.start();
        timer.start(10);
    }
    void stop() { timer.stop(); }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    long ticks = 0;
    double worstMs = 0;    // wall-clock lateness of a tick
    double worstCpuMs = 0; // the loop thread's CPU time between two ticks
    double lastCpu = 0;
    long peakKb = 0;
};

int flood(bool window, int events) {
    const char* name = window ? "window" : "headless";
    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "%s: the loopback server did not start\n", name);
        return 1;
    }
    QTemporaryDir tmp;
    const QString home = makeHome(tmp, server.port());
    if (home.isEmpty()) {
        std::fprintf(stderr, "%s: cannot lay out the robot's home (personality built?)\n", name);
        return 1;
    }
    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    QuietView quiet;
    std::unique_ptr<MainWindow> mainWindow;
    if (window) {
        mainWindow = std::make_unique<MainWindow>([] { return false; });
        mainWindow->showMessage = [](const QString& text) { std::fprintf(stderr, "[BOT] %s\n", qPrintable(text)); };
    }
    ConsoleSurface& surface = window ? mainWindow->consoleSurface() : static_cast<ConsoleSurface&>(terminal);
    RobotView& view = window ? static_cast<RobotView&>(*mainWindow) : quiet;
    Robot robot(surface, view,
                {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    if (window) {
        mainWindow->attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(),
                            &robot.actions(), [&robot] { robot.loadConfig(); }});
    }
    long handled = 0;
    auto inner = robot.bnet().hooks.onChatEvent;
    double longestEventMs = 0;
    robot.bnet().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t index) {
        ++handled;
        // The wall clock, read without a system call: the thread's CPU clock
        // costs two calls an event, which would count as the robot's own.
        const double before = Probe::wallMs();
        inner(packet, index);
        longestEventMs = std::max(longestEventMs, Probe::wallMs() - before);
    };
    robot.start();
    if (window) mainWindow->show();
    robot.actions().openConnection(0);
    if (!waitFor([&] { return robot.actions().isLoggedOn() && server.said("JOIN "); }, 20000)) {
        std::fprintf(stderr, "%s: the robot did not log on\n", name);
        return 1;
    }
    waitFor([] { return false; }, 1500); // the join guard and the channel's first lines
    handled = 0;
    longestEventMs = 0;

    Probe probe;
    const long startKb = benchgen::rss_anon_kb();
    probe.start();
    const double cpu0 = cpuSeconds();
    const auto split0 = userSystemSeconds();
    QElapsedTimer wall;
    wall.start();
    server.command("flood " + QByteArray::number(events));
    const bool all = waitFor([&] { return handled >= events; }, 600000);
    const double cpu = cpuSeconds() - cpu0;
    const auto split1 = userSystemSeconds();
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double stall = probe.worstMs;
    const double stallCpu = probe.worstCpuMs;
    // Quiet again: replies still queued go out (or expire), memory settles.
    waitFor([] { return false; }, 5000);
    probe.stop();
    const long endKb = benchgen::rss_anon_kb();
    std::printf("%-8s %ld of %d events%s in %.1f s wall, %.2f CPU-s: %.0f events per CPU-second\n", name,
                handled, events, all ? "" : " (INCOMPLETE)", seconds, cpu, double(handled) / cpu);
    std::printf("%-8s CPU while flooding: %.2f s user, %.2f s system (%.0f %% system)\n", name,
                split1.first - split0.first, split1.second - split0.second,
                100.0 * (split1.second - split0.second) / cpu);
    std::printf("%-8s longest event-loop stall while flooding: %.1f ms late (longest CPU time between two "
                "10 ms ticks: %.1f ms; load average %s)\n",
                name, stall, stallCpu, loadAverage().constData());
    std::printf("%-8s longest single chat event: %.1f ms wall clock (an answer asks the engine)\n", name, longestEventMs);
    std::printf("%-8s RssAnon start %.1f MB, peak %.1f MB, end %.1f MB (end - start %+.1f MB)\n", name,
                mb(startKb), mb(probe.peakKb), mb(endKb), mb(endKb - startKb));
    std::printf("%-8s lines said during the run: %d\n", name, window ? mainWindow->sentCount() : quiet.sent);
    std::fflush(stdout);
    robot.shutdown();
    std::fclose(devnull);
    return all ? 0 : 1;
}

// A million fade lines (emote-like texts of 10 to 99 characters in many
// colours) into the window console, 256 per turn of the event loop.
int consoleMemory(int lines) {
    QTemporaryDir tmp;
    MainWindow window([] { return false; });
    window.show();
    Settings settings; // logging off: only the console is measured
    ConsoleWriter writer(window.consoleSurface(), settings, tmp.path());
    const int warm = std::min(lines / 10, 100000);
    long warmKb = 0, lowKb = 0, highKb = 0;
    const double cpu0 = cpuSeconds();
    qint64 worstWrite = 0, worstTurn = 0, sumWrite = 0, sumTurn = 0;
    for (int i = 0; i < lines; ++i) {
        const int n = 10 + (i * 7919) % 90;
        const QString text = QStringLiteral("<user%1 %2>").arg(i % 5000).arg(QString(n, QChar(u'a' + i % 26)));
        // Base colours far more varied than the robot's own few, so the
        // console meets many thousands of distinct character colours.
        const int base = 60 + (i * 31) % 196;
        QElapsedTimer one;
        one.start();
        writer.writeFadeLine(text, base, 255 - base / 2, 120 + (i % 5) * 20);
        worstWrite = std::max(worstWrite, one.nsecsElapsed());
        sumWrite += one.nsecsElapsed();
        if (i % 256 == 255) {
            one.restart();
            QCoreApplication::processEvents();
            worstTurn = std::max(worstTurn, one.nsecsElapsed());
            sumTurn += one.nsecsElapsed();
        }
        if (i + 1 == warm) warmKb = lowKb = highKb = benchgen::rss_anon_kb();
        if (i + 1 > warm && (i + 1) % 10000 == 0) {
            const long kb = benchgen::rss_anon_kb();
            lowKb = std::min(lowKb, kb);
            highKb = std::max(highKb, kb);
        }
    }
    QCoreApplication::processEvents();
    const long endKb = benchgen::rss_anon_kb();
    std::printf("console  %d fade lines in %.1f CPU-s; RssAnon after %d lines %.1f MB, then between %.1f and "
                "%.1f MB, at the end %.1f MB (%+.1f %% of the first figure)\n",
                lines, cpuSeconds() - cpu0, warm, mb(warmKb), mb(lowKb), mb(highKb), mb(endKb),
                100.0 * double(endKb - warmKb) / double(warmKb));
    std::printf("console  wall clock: longest single line %.1f ms (a trim of %d characters included), longest "
                "turn of the loop %.1f ms; %.1f s writing, %.1f s in the loop\n",
                double(worstWrite) / 1e6, ConsoleWriter::kTrimCount, double(worstTurn) / 1e6,
                double(sumWrite) / 1e9, double(sumTurn) / 1e9);
    std::printf("console  characters held at the end: %d\n", window.consoleSurface().length());
    std::fflush(stdout);
    return 0;
}

int argValue(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    const int events = argValue(argc, argv, "--events", 500000);
    const int windowEvents = argValue(argc, argv, "--window-events", 200000);
    const int lines = argValue(argc, argv, "--lines", 1000000);
    const char* mode = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--mode") == 0) mode = argv[i + 1];

    if (!mode) {
        // Each measurement in a process of its own, so CPU time and memory are its alone.
        int status = 0;
        for (const char* m : {"headless", "window", "console"}) {
            QStringList args = {QStringLiteral("--mode"), QLatin1String(m)};
            for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            if (std::strcmp(m, "headless") != 0 && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
                env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            child.setProcessEnvironment(env);
            child.start(QString::fromLocal8Bit(argv[0]), args);
            if (!child.waitForStarted() || !child.waitForFinished(-1) || child.exitCode() != 0) {
                std::fprintf(stderr, "bench_robot_flood: the %s run failed\n", m);
                status = 1;
            }
        }
        return status;
    }
    if (std::strcmp(mode, "headless") == 0) {
        QCoreApplication app(argc, argv);
        return flood(false, events);
    }
    QApplication app(argc, argv);
    if (std::strcmp(mode, "window") == 0) return flood(true, windowEvents);
    return consoleMemory(lines);
}
