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
#include "floodharness.h"
#include "mainwindow.h"
#include "robot.h"
#include "bnetclient.h"
#include "settings.h"
#include "terminalsurface.h"
#include "velwinengine.h"

#include <QApplication>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

double mb(long kb) { return double(kb) / 1024.0; }

int flood(bool window, int events) {
    const char* name = window ? "window" : "headless";
    FloodServer server;
    if (!server.start(QStringLiteral(FLOOD_SERVER))) {
        std::fprintf(stderr, "%s: the loopback server did not start\n", name);
        return 1;
    }
    QTemporaryDir tmp;
    const QString home =
        floodHome(tmp, server.port(), QStringLiteral(FLOOD_SHIPPED_CONFIG), QStringLiteral(FLOOD_PERSONALITY));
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
                            &robot});
    }
    long handled = 0;
    auto inner = robot.bnet().hooks.onChatEvent;
    double longestEventMs = 0;
    robot.bnet().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t index) {
        ++handled;
        const double before = Probe::threadCpuMs();
        inner(packet, index);
        longestEventMs = std::max(longestEventMs, Probe::threadCpuMs() - before);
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
    QElapsedTimer wall;
    wall.start();
    server.command("flood " + QByteArray::number(events));
    const bool all = waitFor([&] { return handled >= events; }, 600000);
    const double cpu = cpuSeconds() - cpu0;
    const double seconds = double(wall.elapsed()) / 1000.0;
    const double stall = probe.worstMs;
    const double stallCpu = probe.worstCpuMs;
    // Quiet again: replies still queued go out (or expire), memory settles.
    waitFor([] { return false; }, 5000);
    probe.stop();
    const long endKb = benchgen::rss_anon_kb();
    std::printf("%-8s %ld of %d events%s in %.1f s wall, %.2f CPU-s: %.0f events per CPU-second\n", name,
                handled, events, all ? "" : " (INCOMPLETE)", seconds, cpu, double(handled) / cpu);
    std::printf("%-8s longest event-loop stall while flooding: %.1f ms late (longest CPU time between two "
                "10 ms ticks: %.1f ms; load average %s)\n",
                name, stall, stallCpu, loadAverage().constData());
    std::printf("%-8s longest single chat event: %.1f ms CPU (an answer asks the engine)\n", name, longestEventMs);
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

} // namespace

int main(int argc, char** argv) {
    const int events = argValue(argc, argv, "--events", 500000);
    const int windowEvents = argValue(argc, argv, "--window-events", 200000);
    const int lines = argValue(argc, argv, "--lines", 1000000);
    const char* mode = modeArg(argc, argv);
    if (!mode)
        return runModes(argc, argv, "bench_robot_flood", {"headless", "window", "console"},
                        [](const char* m) { return std::strcmp(m, "headless") != 0; });
    if (std::strcmp(mode, "headless") == 0) {
        QCoreApplication app(argc, argv);
        return flood(false, events);
    }
    QApplication app(argc, argv);
    if (std::strcmp(mode, "window") == 0) return flood(true, windowEvents);
    return consoleMemory(lines);
}
