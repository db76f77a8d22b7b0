// bench_keeper_raid: a raid of joiners (200 by default, one every 20 ms) into
// a channel the robot keeps with protect on. The conversation, the keeper and
// a real Keeper.db run on a manual clock (simulated time); each line the
// robot writes goes through the server's quota model, and the server's
// answer (the info text and the leave) comes back 50 ms later. Printed per
// run (operator: bans, tempOP: kicks): joiners handled out of those not
// safe, lines the quota refused, the simulated time from the first join to
// the last moderation line, and the CPU time the whole run took.
//
//   bench_keeper_raid [--joiners N] [--gap MS]
#include "keeper.h"
#include "keeperbench.h"
#include "loopbackserver.h"
#include "quotamodel.h"

#include <QCoreApplication>

#include <cstdio>
#include <ctime>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

QByteArray chatEvent(uint32_t id, uint32_t flags, const QByteArray& user, const QByteArray& text) {
    return LoopbackServer::chatEvent(id, flags, user, text);
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Result {
    int unsafe = 0, handled = 0, refused = 0, lines = 0;
    uint32_t clearMs = 0;
    double cpu = 0;
};

Result raid(uint32_t robotFlags, int joiners, uint32_t gapMs) {
    const double cpuStart = cpuSeconds();
    KeeperBench b("Keeper");
    ManualClock& clock = b.clock;
    talk::Conversation& talk = b.talk;
    store::SqliteStore& db = b.db;
    keeper::Keeper keeper(b.ctx, talk, db);
    talk.events.observe = [&](const ChatEvent& event) { keeper.chatEvent(event); };
    talk.events.command = [&](const ChatName& user, const QString& command, const QByteArray& raw, bool whisper) {
        return keeper.chatCommand(user, command, raw, whisper);
    };

    ServerQuotaModel server;
    Result r;
    uint32_t firstJoin = 0, lastModeration = 0;
    QList<std::pair<uint32_t, QByteArray>> answers; // due tick, event
    talk.sendChatCommand() = [&](const QByteArray& line, uint16_t) {
        const uint32_t now = clock.tickCount();
        ++r.lines;
        if (server.line(now, line.size()) != ServerQuotaModel::Verdict::Passed) ++r.refused;
        keeper.lineSent(line);
        const bool kick = line.startsWith("/kick "), ban = line.startsWith("/ban ");
        if (kick || ban) {
            lastModeration = now;
            ++r.handled;
            const QByteArray who = line.split(' ').value(1);
            answers.append({now + 50, chatEvent(0x12, 0, "", who + (ban ? " has been banned by Keeper." : " has been kicked by Keeper."))});
            answers.append({now + 50, chatEvent(0x03, 0, who, "")});
        }
        return true;
    };

    talk.handleChatEvent(chatEvent(0x07, 0, "Keeper", "Keep"), 0);
    talk.handleChatEvent(chatEvent(0x09, robotFlags, "Keeper", ""), 0);
    keeper.operatorCommand("safeadd friend*");
    keeper.operatorCommand("protect on");
    firstJoin = clock.tickCount();
    int joined = 0;
    uint32_t nextJoin = clock.tickCount();
    // Until every joiner came and the queue and the answers are done.
    for (int step = 0; step < 2000000; ++step) {
        const uint32_t now = clock.tickCount();
        while (joined < joiners && int32_t(now - nextJoin) >= 0) {
            const bool safe = joined % 40 == 0;
            if (!safe) ++r.unsafe;
            const QByteArray name = (safe ? "friend" : "raider") + QByteArray::number(joined);
            talk.handleChatEvent(chatEvent(0x02, 0, name, "RATS"), 0);
            ++joined;
            nextJoin += gapMs;
        }
        for (qsizetype i = 0; i < answers.size();) {
            if (int32_t(now - answers[i].first) >= 0) {
                const QByteArray event = answers[i].second;
                answers.removeAt(i);
                talk.handleChatEvent(event, 0);
            } else {
                ++i;
            }
        }
        if (joined == joiners && answers.isEmpty() && talk.queue.lines().isEmpty() && !talk.queue.busy()) break;
        clock.advance(10);
    }
    r.clearMs = lastModeration - firstJoin;
    r.cpu = cpuSeconds() - cpuStart;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int joiners = 200;
    uint32_t gap = 20;
    const QStringList args = app.arguments();
    for (int k = 1; k + 1 < args.size(); ++k) {
        if (args[k] == "--joiners") joiners = args[++k].toInt();
        else if (args[k] == "--gap") gap = args[++k].toUInt();
    }
    std::printf("keeper raid: %d joiners, one every %u ms, protect on, simulated time\n", joiners, gap);
    for (const auto& [flags, label] : {std::pair<uint32_t, const char*>{0x08, "operator (bans)"},
                                       std::pair<uint32_t, const char*>{0x02, "tempOP (kicks)"}}) {
        const Result r = raid(flags, joiners, gap);
        std::printf("  %-16s handled %d of %d not safe, %d lines, quota refused %d, raid cleared in %.1f s "
                    "(simulated), %.2f s CPU\n",
                    label, r.handled, r.unsafe, r.lines, r.refused, r.clearMs / 1000.0, r.cpu);
    }
    return 0;
}
