// bench_community_mail: joiners (1000 by default, one every 50 ms) come into
// the robot's channel with the keeper on; one in ten has a message waiting
// in a real Keeper.db. The conversation, the keeper and the community run on
// a manual clock (simulated time); each line the robot writes goes through
// the server's quota model. Printed: the CPU time of the run with the
// community and without it (the cost of looking for every joiner's mail),
// and the mail: whispers written, the simulated time until the last message
// went out, lines the quota refused.
//
//   bench_community_mail [--joiners N] [--gap MS]
#include "community.h"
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

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Result {
    int whispers = 0, refused = 0, waiting = 0;
    uint32_t lastMailMs = 0;
    double cpu = 0;
};

Result run(bool community, bool withMail, int joiners, uint32_t gapMs) {
    KeeperBench b("Keeper");
    ManualClock& clock = b.clock;
    talk::Conversation& talk = b.talk;
    store::SqliteStore& db = b.db;
    for (int i = 0; withMail && i < joiners; i += 10) {
        store::MailMessage m;
        m.recipient = "user" + QString::number(i);
        m.sender = "alice" + QString::number(i / 10 % 50);
        m.senderShown = m.sender;
        m.text = "see you tonight at the usual place, bring the replays";
        store::MailRefusal refused;
        db.addMail(m, store::MailLimits{}, &refused);
    }
    keeper::Keeper keeper(b.ctx, talk, db);
    community::Community mail(b.ctx, talk, {});
    if (community) mail.attachKeeper(&keeper, &db);
    talk.events.observe = [&](const ChatEvent& event) { keeper.chatEvent(event); };
    talk.events.after = [&](const ChatEvent& event) { mail.chatEvent(event); };

    ServerQuotaModel server;
    Result r;
    const uint32_t start = clock.tickCount();
    talk.sendChatCommand() = [&](const QByteArray& line, uint16_t) {
        const uint32_t now = clock.tickCount();
        if (server.line(now, line.size()) != ServerQuotaModel::Verdict::Passed) ++r.refused;
        keeper.lineSent(line);
        mail.lineSent(line);
        if (line.startsWith("/w ") && line.contains(" From ")) {
            ++r.whispers;
            r.lastMailMs = now - start;
        }
        return true;
    };
    talk.handleChatEvent(LoopbackServer::chatEvent(0x07, 0, "Keeper", "Keep"), 0);
    const double cpuStart = cpuSeconds();
    int joined = 0;
    uint32_t nextJoin = clock.tickCount();
    for (int step = 0; step < 2000000; ++step) {
        const uint32_t now = clock.tickCount();
        while (joined < joiners && int32_t(now - nextJoin) >= 0) {
            talk.handleChatEvent(LoopbackServer::chatEvent(0x02, 0, "user" + QByteArray::number(joined), "W3XP"), 0);
            ++joined;
            nextJoin += gapMs;
        }
        // Every message went out, or ten minutes passed after the last joiner.
        if (joined == joiners && step % 100 == 0) {
            int left = 0;
            for (int i = 0; community && i < joiners && left == 0; i += 10)
                left += db.waitingMail("user" + QString::number(i)).value_or(0);
            if (left == 0 || ticksSince(now, nextJoin) > 600000) break;
        }
        clock.advance(10);
    }
    r.cpu = cpuSeconds() - cpuStart;
    for (int i = 0; i < joiners; i += 10) r.waiting += db.waitingMail("user" + QString::number(i)).value_or(0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int joiners = 1000;
    uint32_t gap = 50;
    const QStringList args = app.arguments();
    for (int k = 1; k + 1 < args.size(); ++k) {
        if (args[k] == "--joiners") joiners = args[++k].toInt();
        else if (args[k] == "--gap") gap = args[++k].toUInt();
    }
    std::printf("community mail: %d joiners, one every %u ms, %d with a message waiting, simulated time\n", joiners,
                gap, (joiners + 9) / 10);
    const Result without = run(false, true, joiners, gap);
    const Result looking = run(true, false, joiners, gap);
    const Result with = run(true, true, joiners, gap);
    std::printf("  without the community:        %.3f s CPU\n", without.cpu);
    std::printf("  with it, nobody has mail:     %.3f s CPU (%.0f us more per joiner: one look in Keeper.db)\n",
                looking.cpu, (looking.cpu - without.cpu) * 1e6 / std::max(1, joiners));
    std::printf("  with it, one in ten has mail: %.3f s CPU, %d messages whispered, %d still waiting, the last one "
                "%.1f s after the first join (simulated), quota refused %d lines\n",
                with.cpu, with.whispers, with.waiting, with.lastMailMs / 1000.0, with.refused);
    return 0;
}
