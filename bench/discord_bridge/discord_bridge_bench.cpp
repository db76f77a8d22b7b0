// bench_discord_bridge: the Discord network in a logged-on headless robot
// on the real clock, the loopback Battle.net server in its own process and
// the loopback Discord peer in this one.
//
// 1. Latency: a chatter says a line in the home channel (the server is told
//    on its input) until the peer has the message; one line at a time, the
//    rate limit never empty. Printed: median, 90th percentile, worst.
// 2. Burst: the peer sends 1,000 messages at once in the bridged channel.
//    Printed: the robot's CPU for them (per message), how many went into the
//    home channel (the bridge's share) and how many were counted as not
//    relayed, and a latency sample out to Discord right after the burst.
//
//   bench_discord_bridge [--lines 200] [--burst 1000]
#include "discordpeer.h"
#include "floodharness.h"
#include "robot.h"
#include "terminalsurface.h"
#include "velwinengine.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <vector>

using namespace talvoro;
using namespace talvoro::bench;

namespace {

struct Heard : RobotObserver {
    void bridgeLine(const BridgeLine&) override { ++count; }
    long count = 0;
};

bool posted(const testing::DiscordPeer& peer, const QString& text) {
    for (const auto& p : peer.created)
        if (p.value(QLatin1StringView("content")).toString().contains(text)) return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argValue(argc, argv, "--lines", 200);
    const int burst = argValue(argc, argv, "--burst", 1000);

    testing::DiscordPeer peer;
    peer.echoPosts = false;
    if (!peer.start()) return std::fprintf(stderr, "the Discord peer did not start\n"), 1;
    FloodRig rig;
    if (!rig.start("discord", {{QStringLiteral("Logging"), QStringLiteral("False")},
                               {QStringLiteral("Operate"), QStringLiteral("False")}}))
        return 1;
    {
        QFile token(rig.home + QStringLiteral("/DiscordToken"));
        token.open(QIODevice::WriteOnly);
        token.write(peer.options().token.toUtf8() + "\n");
        token.close();
        token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QFile config(rig.home + QStringLiteral("/Config.ini"));
        config.open(QIODevice::ReadOnly);
        QString text = QString::fromLatin1(config.readAll());
        config.close();
        // The shipped [Discord] section (or none) gives way to this one.
        const qsizetype at = text.indexOf(QStringLiteral("\n[Discord]"));
        if (at >= 0) {
            const qsizetype next = text.indexOf(QStringLiteral("\n["), at + 1);
            text.remove(at, (next < 0 ? text.size() : next) - at);
        }
        text += QStringLiteral("\r\n[Discord]\r\nEnabled=True\r\nChannel=%1\r\nTokenFile=DiscordToken\r\nApi=%2\r\n")
                    .arg(peer.options().channelId, peer.api());
        config.open(QIODevice::WriteOnly | QIODevice::Truncate);
        config.write(text.toLatin1());
    }

    std::FILE* devnull = std::fopen("/dev/null", "w");
    TerminalSurface terminal(devnull, false);
    QuietView quiet;
    Robot robot(terminal, quiet,
                {rig.home, rig.tmp.path() + QStringLiteral("/keys"), {}, talk::VelwinEngine::creator(FLOOD_VELWIN), {}});
    Heard heard;
    robot.addObserver(&heard);
    robot.start();
    robot.actions().openConnection(0);
    if (!waitFor([&] { return robot.actions().isLoggedOn() && rig.server.said("JOIN ") && peer.ready(); }, 20000))
        return std::fprintf(stderr, "the robot did not log on to both sides\n"), 1;
    rig.server.command("join alice");
    waitFor([] { return false; }, 500);

    // 1. Latency out to Discord.
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int i = 0; i < lines; ++i) {
        const QString text = QStringLiteral("latency line %1").arg(i);
        clock.start();
        rig.server.command("talk alice " + text.toLatin1());
        if (!waitFor([&] { return posted(peer, text); }, 10000))
            return std::fprintf(stderr, "line %d never reached Discord\n", i), 1;
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("Battle.net -> Discord, %d lines: median %.2f ms, p90 %.2f ms, worst %.2f ms\n", lines,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());

    // 2. A burst from Discord.
    const QByteArray before = rig.server.out();
    const long heardBefore = heard.count;
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < burst; ++i) peer.say(peer.message(QStringLiteral("5"), QStringLiteral("ann"), QStringLiteral("burst %1").arg(i)));
    const bool all = waitFor([&] { return heard.count - heardBefore >= burst; }, 60000);
    const double cpu = cpuSeconds() - cpu0;
    clock.start();
    rig.server.command("talk alice after the burst");
    const bool out = waitFor([&] { return posted(peer, QStringLiteral("after the burst")); }, 10000);
    const double after = double(clock.nsecsElapsed()) / 1e6;
    waitFor([] { return false; }, 2500); // the bridge says what it did not relay
    const QByteArray during = rig.server.out().mid(before.size());
    const int relayed = int(during.count("CHAT <ann> burst"));
    QString notRelayed; // the bridge tells Discord what it did not relay
    for (const auto& p : peer.created) {
        const auto m = QRegularExpression(QStringLiteral("(\\d+) lines from Discord were not relayed"))
                           .match(p.value(QLatin1StringView("content")).toString());
        if (m.hasMatch()) notRelayed = m.captured(1);
    }
    std::printf("Discord burst of %d%s: %.1f ms CPU (%.1f us a message); %d said in the home channel so far, "
                "%s counted as not relayed; a line out after it: %s %.2f ms\n",
                burst, all ? "" : " (INCOMPLETE)", cpu * 1e3, cpu * 1e6 / burst, relayed,
                notRelayed.isEmpty() ? "none" : qPrintable(notRelayed), out ? "" : "(never)", after);
    robot.removeObserver(&heard);
    return all && out ? 0 : 1;
}
