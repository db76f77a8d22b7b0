// bench_bridge_relay: the bridges' cost and speed, each mode in a process of
// its own so its CPU time is its alone.
//
//   off      the loopback server floods the headless robot with chat events
//            (70 % talk) as fast as its socket takes them, bridges off:
//            events per CPU-second;
//   irc      the same flood with [IRC] on (a local ngircd, a person reading
//            the channel): events per CPU-second and what went to IRC;
//   both     the same with [Discord] on too (the loopback Discord peer in
//            this process; its own share of the CPU is small: one request
//            at a time, lines gathered into 2,000-character messages);
//   in       a person on IRC says 1,000 lines at once: lines read per
//            CPU-second, and what the Battle.net side got of them (its
//            share, nothing more) and was told;
//   latency  a line said in the Battle.net channel until the IRC person
//            has it, one a second (within the IRC pace): median and 90th
//            percentile.
//
// The latency to Discord and a burst from Discord: bench/discord_bridge.
//
//   bench_bridge_relay [--events N] [--lines N] [--samples N]
#include "bnetclient.h"
#include "discordpeer.h"
#include "floodharness.h"
#include "ngircd.h"
#include "robot.h"
#include "terminalsurface.h"
#include "velwinengine.h"

#include <algorithm>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

// The robot's Config.ini with [IRC] switched on for the local server.
bool bridgeToIrc(const QString& home, uint16_t port) {
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QString config = QString::fromLatin1(file.readAll());
    file.close();
    const qsizetype at = config.indexOf(QStringLiteral("\n[IRC]"));
    if (at < 0) return false;
    qsizetype end = config.indexOf(QStringLiteral("\n["), at + 1);
    if (end < 0) end = config.size();
    config.replace(at, end - at,
                   QStringLiteral("\n[IRC]\nEnabled=True\nServer=127.0.0.1:%1\nTLS=False\nNick=relay\nChannel=#home\nJoins=False")
                       .arg(port));
    // The home channel's name as the loopback server gives it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(config.toLatin1());
    return true;
}

// [Discord] switched on for the loopback peer, with its token beside Config.ini.
bool bridgeToDiscord(const QString& home, const testing::DiscordPeer& peer) {
    QFile token(home + QStringLiteral("/DiscordToken"));
    if (!token.open(QIODevice::WriteOnly)) return false;
    token.write(peer.options().token.toUtf8() + "\n");
    token.close();
    token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile file(home + QStringLiteral("/Config.ini"));
    if (!file.open(QIODevice::ReadOnly)) return false;
    QString config = QString::fromLatin1(file.readAll());
    file.close();
    const qsizetype at = config.indexOf(QStringLiteral("\n[Discord]"));
    if (at < 0) return false;
    qsizetype end = config.indexOf(QStringLiteral("\n["), at + 1);
    if (end < 0) end = config.size();
    config.replace(at, end - at,
                   QStringLiteral("\n[Discord]\nEnabled=True\nChannel=%1\nTokenFile=DiscordToken\nApi=%2\nJoins=False")
                       .arg(peer.options().channelId, peer.api()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(config.toLatin1());
    return true;
}

struct Run {
    testing::DiscordPeer peer{testing::DiscordPeer::Options{}};
    FloodRig rig;
    testing::Ngircd irc;
    testing::IrcUser reader;
    std::FILE* devnull = std::fopen("/dev/null", "w");
    std::unique_ptr<TerminalSurface> terminal;
    QuietView quiet;
    std::unique_ptr<Robot> robot;
    long handled = 0;

    ~Run() {
        if (robot) robot->shutdown();
        robot.reset();
        terminal.reset();
        if (devnull) std::fclose(devnull);
    }

    bool start(const char* name, bool withIrc, bool withDiscord = false) {
        if (!rig.start(name)) return false;
        peer.echoPosts = false;
        if (withDiscord && (!peer.start() || !bridgeToDiscord(rig.home, peer))) {
            std::fprintf(stderr, "%s: the Discord peer did not start\n", name);
            return false;
        }
        if (withIrc) {
            if (!testing::Ngircd::available()) {
                std::fprintf(stderr, "%s: ngircd is not installed (scripts/install-deps.sh)\n", name);
                return false;
            }
            if (!irc.start() || !reader.connectTo(irc.port(), "reader") || !reader.join("#home") ||
                !bridgeToIrc(rig.home, irc.port())) {
                std::fprintf(stderr, "%s: the IRC server did not start\n", name);
                return false;
            }
        }
        terminal = std::make_unique<TerminalSurface>(devnull, false);
        robot = std::make_unique<Robot>(*terminal, quiet,
                                        Robot::Options{rig.home, rig.tmp.path() + QStringLiteral("/keys"), {},
                                                       talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
        auto inner = robot->bnet().hooks.onChatEvent;
        robot->bnet().hooks.onChatEvent = [this, inner](const QByteArray& packet, uint16_t index) {
            ++handled;
            inner(packet, index);
        };
        robot->start();
        robot->actions().openConnection(0);
        if (!waitFor([&] { return robot->actions().isLoggedOn() && rig.server.said("JOIN "); }, 20000)) {
            std::fprintf(stderr, "%s: the robot did not log on\n", name);
            return false;
        }
        if (withDiscord && !waitFor([&] { return peer.ready(); }, 20000)) {
            std::fprintf(stderr, "%s: the bridge did not reach the Discord peer\n", name);
            return false;
        }
        if (withIrc && !waitFor([&] { return ircInfo().state == QLatin1String("up"); }, 20000)) {
            std::fprintf(stderr, "%s: the bridge did not join the IRC channel\n", name);
            return false;
        }
        waitFor([] { return false; }, 1500);
        return true;
    }
    BridgeInfo info(const QString& network) {
        if (BridgeControl* b = robot->bridges())
            for (const BridgeInfo& i : b->bridges())
                if (i.network == network) return i;
        return {};
    }
    BridgeInfo ircInfo() { return info(QStringLiteral("irc")); }
};

int flood(const char* name, int events) {
    const bool withIrc = std::strcmp(name, "off") != 0;
    const bool withDiscord = std::strcmp(name, "both") == 0;
    Run run;
    if (!run.start(name, withIrc, withDiscord)) return 1;
    run.handled = 0;
    const double cpu0 = cpuSeconds();
    run.rig.server.command("flood " + QByteArray::number(events));
    const bool all = waitFor([&] { return run.handled >= events; }, 600000);
    const double cpu = cpuSeconds() - cpu0;
    std::printf("%-7s %ld of %d events%s, %.2f CPU-s: %.0f events per CPU-second", name, run.handled, events,
                all ? "" : " (INCOMPLETE)", cpu, double(run.handled) / cpu);
    for (const char* network : {"irc", "discord"}) {
        const BridgeInfo info = run.info(QLatin1String(network));
        if (info.network.isEmpty()) continue;
        std::printf(" (%s: %lld lines handed over, %lld past its pace dropped)", network,
                    static_cast<long long>(info.relayedOut), static_cast<long long>(info.dropped));
    }
    std::printf("\n");
    std::fflush(stdout);
    return all ? 0 : 1;
}

int burstIn(int lines) {
    Run run;
    if (!run.start("in", true)) return 1;
    const int before = int(run.rig.server.out().count("CHAT <reader>"));
    const double cpu0 = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    for (int k = 0; k < lines; ++k) run.reader.say("#home", "burst line " + QByteArray::number(k) + " from IRC");
    // Every line read and judged: the refused ones are counted at once.
    const bool all = waitFor([&] {
        const BridgeInfo i = run.ircInfo();
        return i.relayedIn + i.dropped >= lines;
    }, 120000);
    const double cpu = cpuSeconds() - cpu0;
    const double ms = double(wall.elapsed());
    // Then the queue lets the share go at the server's pace, and the drop is said once.
    auto told = [&] {
        for (const QByteArray& l : run.reader.said("#home", "relay"))
            if (l.contains("not relayed")) return true;
        return false;
    };
    waitFor(told, 60000);
    const BridgeInfo info = run.ircInfo();
    const int reached = int(run.rig.server.out().count("CHAT <reader>")) - before;
    QByteArray notice;
    for (const QByteArray& l : run.reader.said("#home", "relay"))
        if (l.contains("not relayed")) notice = l;
    std::printf("in      %d lines from IRC%s read in %.0f ms, %.3f CPU-s: %.0f lines per CPU-second; queued for "
                "Battle.net %lld, said there so far %d, not relayed %lld; told on IRC: \"%s\"\n",
                lines, all ? "" : " (INCOMPLETE)", ms, cpu, double(lines) / cpu,
                static_cast<long long>(info.relayedIn), reached, static_cast<long long>(info.dropped),
                notice.constData());
    std::fflush(stdout);
    return all ? 0 : 1;
}

int latency(int samples) {
    Run run;
    if (!run.start("latency", true)) return 1;
    run.rig.server.command("join alice");
    waitFor([] { return false; }, 300);
    std::vector<double> ms;
    for (int k = 0; k < samples; ++k) {
        const QByteArray text = "latency probe " + QByteArray::number(k);
        QElapsedTimer t;
        t.start();
        run.rig.server.command("talk alice " + text);
        if (!waitFor([&] { return run.reader.said("#home", "relay").contains("<alice> " + text); }, 5000)) {
            std::fprintf(stderr, "latency: line %d never reached IRC\n", k);
            return 1;
        }
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        waitFor([] { return false; }, 1050); // within the IRC pace: one line a second after a burst
    }
    std::sort(ms.begin(), ms.end());
    std::printf("latency Battle.net channel -> IRC person: median %.1f ms, 90th percentile %.1f ms, %d lines\n",
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], samples);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int events = argValue(argc, argv, "--events", 100000);
    const int lines = argValue(argc, argv, "--lines", 1000);
    const int samples = argValue(argc, argv, "--samples", 20);
    const char* mode = modeArg(argc, argv);
    if (!mode) return runModes(argc, argv, "bench_bridge_relay", {"off", "irc", "both", "in", "latency"});
    QCoreApplication app(argc, argv);
    if (std::strcmp(mode, "in") == 0) return burstIn(lines);
    if (std::strcmp(mode, "latency") == 0) return latency(samples);
    return flood(mode, events);
}
