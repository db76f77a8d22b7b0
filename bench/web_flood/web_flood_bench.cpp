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
//   bench_web_flood [--rate 2000] [--seconds 20] [--pages 5]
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

using namespace talvoro;
using namespace talvoro::bench;

namespace {

int run(bool watched, int rate, int seconds, int pages) {
    const char* name = watched ? "watched" : "plain";
    FloodServer server;
    if (!server.start(QStringLiteral(FLOOD_SERVER))) {
        std::fprintf(stderr, "%s: the loopback server did not start\n", name);
        return 1;
    }
    QTemporaryDir tmp;
    const QString home =
        floodHome(tmp, server.port(), QStringLiteral(FLOOD_SHIPPED_CONFIG), QStringLiteral(FLOOD_PERSONALITY),
                  {{QStringLiteral("Logging"), QStringLiteral("False")},
                   {QStringLiteral("Listen"), watched ? QStringLiteral("127.0.0.1:0") : QString()}});
    if (home.isEmpty()) {
        std::fprintf(stderr, "%s: cannot lay out the robot's home (personality built?)\n", name);
        return 1;
    }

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

} // namespace

int main(int argc, char** argv) {
    const int rate = argValue(argc, argv, "--rate", 2000);
    const int seconds = argValue(argc, argv, "--seconds", 20);
    const int pages = argValue(argc, argv, "--pages", 5);
    const char* mode = modeArg(argc, argv);
    if (!mode) return runModes(argc, argv, "bench_web_flood", {"plain", "watched"});
    QCoreApplication app(argc, argv);
    return run(std::strcmp(mode, "watched") == 0, rate, seconds, pages);
}
