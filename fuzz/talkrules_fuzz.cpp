// The reply policy's own readers of outside text: one answer to a line of
// several sentences (chat lines as bytes, engine replies as text), the loop
// guard's comparison of lines and its memory of chatters, and the [Talk]
// Robots list.
//
// Input: one byte choosing what is read, then the text. 0: the text as a
// chat line (bytes) and as a reply (UTF-8); 1: a Robots= value; 2: lines
// (separated by '\n') for the loop guard, each "N:name:text" with N a digit
// of time passing (seconds), name the chatter and text what they say; a name
// starting with '!' is the robot answering that name instead.
#include "console.h"
#include "fakes.h"
#include "loopguard.h"
#include "manualclock.h"
#include "replyshaping.h"
#include "talkconfig.h"

#include <cstdint>
#include <cstdlib>

using namespace talvoro;
using namespace talvoro::talk;
using namespace talvoro::testing;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void sentences(const QByteArray& bytes) {
    const QByteArray line = dropRepeatedSentences(bytes);
    check(line.size() <= bytes.size());
    check(line.isEmpty() == bytes.isEmpty());
    check(dropRepeatedSentences(line).size() <= line.size());
    const QString text = QString::fromUtf8(bytes);
    const QString reply = dropRepeatedSentences(text);
    check(reply.size() <= text.size());
    check(reply.isEmpty() == text.isEmpty());
}

void robots(const QByteArray& bytes) {
    const QList<RobotName> list = TalkConfig::parseRobots(QString::fromUtf8(bytes));
    check(list.size() <= TalkConfig::kMaxRobots);
    for (const RobotName& r : list) {
        check(!r.account.isEmpty());
        check(r.account.size() <= 63);
    }
}

void guard(const QByteArray& bytes) {
    ManualClock clock{0xFFFF0000u}; // the tick count wraps during a long input
    RecordingConsole console;
    LoopGuard g(clock, clock, console);
    g.setAnswersPerMinute(3);
    QHash<QString, QString> owners;
    for (const QByteArray& line : bytes.split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3) continue;
        const QByteArray& wait = parts[0];
        if (!wait.isEmpty() && wait[0] >= '0' && wait[0] <= '9') clock.advance(uint32_t(wait[0] - '0') * 1000u);
        const QString name = QString::fromUtf8(parts[1]);
        const QByteArray text = line.mid(parts[0].size() + parts[1].size() + 2);
        const QByteArray normal = LoopGuard::normalized(text);
        check(!normal.startsWith(' ') && !normal.endsWith(' ') && !normal.contains("  "));
        check(normal.size() <= text.size());
        if (name.startsWith('!')) {
            const QString key = name.mid(1);
            QString& owner = owners[key];
            if (owner.isEmpty() || text.size() % 3 == 0) owner = g.answered(key, text.size() % 2 == 1);
            g.said(owner, text);
        } else {
            g.heard(name, name, text.size() % 2 == 1, text);
        }
        check(g.followed() <= LoopGuard::kMaxChatters);
        if (owners.size() > 64) owners.clear();
    }
    clock.advance(2 * 3600 * 1000); // every cool-down ends
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: sentences(bytes); break;
    case 1: robots(bytes); break;
    default: guard(bytes); break;
    }
    return 0;
}
