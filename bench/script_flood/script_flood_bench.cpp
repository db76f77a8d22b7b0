// bench_script_flood: the loopback server, in its own process, floods the
// headless robot with chat events (70 % talk) as fast as its socket takes
// them; once with no scripts, once with ten scripts that each handle every
// talk event (a little string work per line, as a game or a filter does).
// Printed: events per CPU-second of each run, and the share of the
// throughput without scripts that the ten keep (runs in turn, none and ten,
// --rounds times; medians); then the memory of ten idle scripts (each
// state's own allocator, and the process's RssAnon before and after they
// load).
//
//   bench_script_flood [--events N] [--rounds N]
#include "floodharness.h"
#include "robot.h"
#include "bnetclient.h"
#include "scripthost.h"
#include "terminalsurface.h"
#include "velwinengine.h"

using namespace talvoro;
using namespace talvoro::bench;

namespace {

constexpr int kScripts = 10;

// A script that looks at every talk line the way a trivia game or a word
// filter would.
constexpr char kBusy[] = R"(
local seen, words = 0, 0
on("talk", function(ev)
  seen = seen + 1
  local text = ev.text:lower()
  if text:sub(1, 1) == "!" and text:find("^!quiz") then say("quiz!") end
  words = words + #text
end)
)";

// An idle script of the usual size: a few handlers and a command, waiting.
constexpr char kIdle[] = R"(
local scores = {}
on("talk", function(ev) if ev.text == "never said here" then scores[ev.account] = true end end)
on("join", function(ev) end)
every(3600, function() end)
)";

void setScripts(const QString& home, bool on);

QString layHome(QTemporaryDir& tmp, int port, const char* script, bool on) {
    const QString home =
        floodHome(tmp, port, QStringLiteral(FLOOD_SHIPPED_CONFIG), QStringLiteral(FLOOD_PERSONALITY));
    if (home.isEmpty()) return {};
    QDir(home).mkpath(QStringLiteral("scripts"));
    for (int i = 0; i < kScripts; ++i) {
        QFile f(home + QStringLiteral("/scripts/s%1.lua").arg(i));
        if (!f.open(QIODevice::WriteOnly)) return {};
        f.write(script);
    }
    setScripts(home, on);
    return home;
}

void setScripts(const QString& home, bool on) {
    QFile file(home + QStringLiteral("/Config.ini"));
    file.open(QIODevice::ReadOnly);
    QString config = QString::fromLatin1(file.readAll());
    file.close();
    const qsizetype section = config.indexOf(QStringLiteral("\n[Scripts]"));
    const qsizetype key = config.indexOf(QStringLiteral("\nEnabled="), section);
    if (section >= 0 && key >= 0) {
        const qsizetype end = config.indexOf(QLatin1Char('\n'), key + 1);
        config.replace(key, end - key, QStringLiteral("\nEnabled=") + (on ? QStringLiteral("True") : QStringLiteral("False")));
    }
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(config.toLatin1());
}

int flood(bool scripts, int events) {
    const char* name = scripts ? "ten" : "none";
    FloodServer server;
    if (!server.start(QStringLiteral(FLOOD_SERVER))) {
        std::fprintf(stderr, "%s: the loopback server did not start\n", name);
        return 1;
    }
    QTemporaryDir tmp;
    const QString home = layHome(tmp, server.port(), kBusy, scripts);
    if (home.isEmpty()) {
        std::fprintf(stderr, "%s: cannot lay out the robot's home (personality built?)\n", name);
        return 1;
    }
    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    QuietView quiet;
    Robot robot(terminal, quiet,
                {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    long handled = 0;
    auto inner = robot.bnet().hooks.onChatEvent;
    robot.bnet().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t index) {
        ++handled;
        inner(packet, index);
    };
    robot.start();
    if (scripts && (!robot.scripts() || robot.scripts()->scripts().size() != kScripts)) {
        std::fprintf(stderr, "%s: the scripts did not load\n", name);
        return 1;
    }
    robot.actions().openConnection(0);
    if (!waitFor([&] { return robot.actions().isLoggedOn() && server.said("JOIN "); }, 20000)) {
        std::fprintf(stderr, "%s: the robot did not log on\n", name);
        return 1;
    }
    waitFor([] { return false; }, 1500);
    handled = 0;
    const double cpu0 = cpuSeconds();
    server.command("flood " + QByteArray::number(events));
    const bool all = waitFor([&] { return handled >= events; }, 600000);
    const double cpu = cpuSeconds() - cpu0;
    qint64 scriptEvents = 0;
    if (robot.scripts())
        for (const ScriptInfo& s : robot.scripts()->scripts()) scriptEvents += s.events;
    std::printf("%-5s %ld of %d events%s, %.2f CPU-s: %.0f events per CPU-second (%lld script calls)\n", name,
                handled, events, all ? "" : " (INCOMPLETE)", cpu, double(handled) / cpu,
                static_cast<long long>(scriptEvents));
    std::fflush(stdout);
    robot.shutdown();
    std::fclose(devnull);
    return all ? 0 : 1;
}

int idleMemory() {
    QTemporaryDir tmp;
    const QString home = layHome(tmp, 1, kIdle, false);
    if (home.isEmpty()) return 1;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    QuietView quiet;
    Robot robot(terminal, quiet,
                {home, tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    robot.start();
    waitFor([] { return false; }, 500);
    const long beforeKb = benchgen::rss_anon_kb();
    setScripts(home, true);
    robot.reload(); // the host starts and loads the ten scripts
    waitFor([] { return false; }, 500);
    const long afterKb = benchgen::rss_anon_kb();
    auto* host = dynamic_cast<scripts::ScriptHost*>(robot.scripts());
    if (!host) return 1;
    size_t lua = 0;
    for (int i = 0; i < kScripts; ++i)
        if (scripts::Script* s = host->find(QStringLiteral("s%1").arg(i))) lua += s->memoryUsed();
    std::printf("idle  %d scripts: Lua states %.0f KiB each (allocator); RssAnon %+.0f KiB for all, %.0f KiB each\n",
                kScripts, double(lua) / 1024.0 / kScripts, double(afterKb - beforeKb),
                double(afterKb - beforeKb) / kScripts);
    std::fflush(stdout);
    robot.shutdown();
    std::fclose(devnull);
    return 0;
}

// One run of a mode in a process of its own; its figure, 0 when it failed.
double runMode(const char* program, const char* mode, int events) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(program),
                {QStringLiteral("--mode"), QLatin1String(mode), QStringLiteral("--events"), QString::number(events)});
    if (!child.waitForStarted() || !child.waitForFinished(-1)) return 0;
    const QByteArray out = child.readAllStandardOutput();
    std::fputs(out.constData(), stdout);
    std::fflush(stdout);
    if (child.exitCode() != 0) return 0;
    const auto m = QRegularExpression(QStringLiteral("([0-9]+) events per CPU-second")).match(QString::fromLatin1(out));
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

int sideBySide(const char* program, int events, int rounds) {
    QList<double> none, ten, share;
    for (int r = 0; r < rounds; ++r) {
        const double n = runMode(program, "none", events);
        const double t = runMode(program, "ten", events);
        if (n <= 0 || t <= 0) {
            std::fprintf(stderr, "bench_script_flood: a run failed\n");
            return 1;
        }
        none << n;
        ten << t;
        share << t / n;
    }
    std::printf("share ten scripts keep %.0f %% of the throughput without scripts (%.0f against %.0f events per "
                "CPU-second; medians of %d rounds)\n",
                100.0 * median(share), median(ten), median(none), rounds);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int events = argValue(argc, argv, "--events", 300000);
    const char* mode = modeArg(argc, argv);
    if (!mode) {
        QCoreApplication app(argc, argv);
        const int status = sideBySide(argv[0], events, std::max(1, argValue(argc, argv, "--rounds", 3)));
        return runModes(argc, argv, "bench_script_flood", {"idle"}) | status;
    }
    QCoreApplication app(argc, argv);
    if (std::strcmp(mode, "idle") == 0) return idleMemory();
    return flood(std::strcmp(mode, "ten") == 0, events);
}
