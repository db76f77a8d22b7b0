#include "loopguard.h"

#include "clock.h"
#include "console.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace talvoro::talk {

namespace {

const QString kTalkOwner = QStringLiteral("talk:");
const QString kWhisperOwner = QStringLiteral("talk-whisper:");
// A chat line is at most a few hundred bytes; anything longer is cut before
// it is compared.
constexpr qsizetype kLongestCompared = 600;

QString minutes(uint32_t ms) {
    const uint32_t m = std::max<uint32_t>(1, ms / 60000);
    return QStringLiteral("%1 minute%2").arg(m).arg(m == 1 ? "" : "s");
}

} // namespace

LoopGuard::LoopGuard(TickSource& ticks, TimerFactory& timers, Console& console)
    : ticks_(ticks), console_(console), timer_(timers.createTimer()) {
    timer_->setCallback([this] { endCoolDowns(); });
}

LoopGuard::~LoopGuard() = default;


void LoopGuard::normalizeInto(const QByteArray& wire, std::string& out) {
    out.clear();
    out.push_back(' ');
    const qsizetype n = std::min(wire.size(), kLongestCompared);
    bool space = true;
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(wire[i]);
        const bool upper = c >= 'A' && c <= 'Z';
        if (upper || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80) {
            out.push_back(char(upper ? c - 'A' + 'a' : c));
            space = false;
        } else if (!space) {
            out.push_back(' ');
            space = true;
        }
    }
    if (!space)
        out.push_back(' ');
}

QByteArray LoopGuard::normalized(const QByteArray& wire) {
    std::string out;
    normalizeInto(wire, out);
    // Without the padding that the comparison uses.
    const size_t from = out.size() > 1 ? 1 : out.size();
    const size_t to = out.size() > 1 ? out.size() - 1 : out.size();
    return QByteArray(out.data() + from, qsizetype(to - from));
}

void LoopGuard::dropBefore(QList<uint32_t>& times, uint32_t now, uint32_t span) {
    while (!times.isEmpty() && ticksSince(now, times.first()) >= span)
        times.removeFirst();
}

int LoopGuard::inBudget(QList<Answer>& answers, uint32_t now) {
    // An answer still waiting in the queue counts (for as long as a line can
    // wait there); one that went out counts for a minute after its last line.
    answers.removeIf([now](const Answer& a) {
        return ticksSince(now, a.at) >= (a.sent ? kWindowMs : 2 * kWindowMs);
    });
    return int(answers.size());
}

void LoopGuard::clear() {
    chatters_.clear();
    recent_.clear();
    timer_->stop();
}

bool LoopGuard::coolingDown(const QString& key) const {
    const auto it = chatters_.constFind(key);
    return it != chatters_.cend() && it->cooling;
}

void LoopGuard::prune(uint32_t now) {
    // Those quiet for a minute go first, unless they are cooling down or the
    // guard still remembers their last cool-down.
    for (auto it = chatters_.begin(); it != chatters_.end();) {
        const bool remembered = it->cooling || (it->coolMs > 0 && ticksSince(now, it->coolEnded) < kForgiveMs);
        if (!remembered && ticksSince(now, it->lastSeen) >= kWindowMs)
            it = chatters_.erase(it);
        else
            ++it;
    }
    if (chatters_.size() < kMaxChatters - kMaxChatters / 8)
        return;
    // Still crowded: the quietest eighth goes, whatever it was.
    std::vector<std::pair<uint32_t, QString>> byQuiet;
    byQuiet.reserve(size_t(chatters_.size()));
    for (auto it = chatters_.cbegin(); it != chatters_.cend(); ++it)
        byQuiet.emplace_back(ticksSince(now, it->lastSeen), it.key());
    const size_t drop = size_t(kMaxChatters / 8);
    std::nth_element(byQuiet.begin(), byQuiet.begin() + qsizetype(drop), byQuiet.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < drop; ++i)
        chatters_.remove(byQuiet[i].second);
    armTimer(now);
}

LoopGuard::Chatter& LoopGuard::chatter(const QString& key, uint32_t now) {
    if (!chatters_.contains(key) && chatters_.size() >= kMaxChatters)
        prune(now);
    Chatter& c = chatters_[key];
    c.lastSeen = now;
    return c;
}

bool LoopGuard::echoes(const QByteArray& wire, uint32_t now) {
    // A line can hold an answer only when it is at least as long: most lines
    // are shorter than the robot's answers, or come when it said nothing lately.
    size_t shortest = 0;
    for (const Line& line : recent_)
        if (ticksSince(now, line.at) < 2 * kWindowMs && (shortest == 0 || line.text.size() < shortest))
            shortest = line.text.size();
    if (shortest == 0 || size_t(wire.size()) + 2 < shortest)
        return false;
    normalizeInto(wire, scratch_);
    if (scratch_.size() < shortest)
        return false;
    const std::string_view mine(scratch_);
    for (const Line& line : recent_)
        if (ticksSince(now, line.at) < 2 * kWindowMs && mine.find(line.text) != std::string_view::npos)
            return true;
    return false;
}

LoopGuard::Verdict LoopGuard::heard(const QString& key, const QString& shown, bool whisper, const QByteArray& wire) {
    const uint32_t now = ticks_.tickCount();
    const bool echo = echoes(wire, now);
    // Nobody the robot answered lately, and no echo: nothing to weigh.
    if (!echo && !chatters_.contains(key))
        return Verdict::Answer;
    Chatter& c = chatter(key, now);
    c.shown = shown;
    if (c.cooling && ticksSince(now, c.coolFrom) >= c.coolMs)
        endCoolDowns();
    if (c.cooling)
        return Verdict::CoolingDown;

    // Their first line after an answer of ours: quick, or not.
    bool& awaiting = whisper ? c.awaitingWhisper : c.awaitingTalk;
    if (awaiting) {
        awaiting = false;
        if (ticksSince(now, whisper ? c.saidWhisper : c.saidTalk) <= kQuickMs) {
            dropBefore(c.quick, now, kWindowMs);
            c.quick.append(now);
        }
    }
    if (echo) {
        dropBefore(c.echoes, now, kEchoWindowMs);
        c.echoes.append(now);
    }
    if (c.quick.size() > kQuickCount) {
        takeForRobot(key, c, QStringLiteral("%1 quick answers to mine within a minute").arg(c.quick.size()), now);
        return Verdict::CoolingDown;
    }
    if (c.echoes.size() >= kEchoCount) {
        takeForRobot(key, c, QStringLiteral("it repeats my answers"), now);
        return Verdict::CoolingDown;
    }
    if (!whisper && budget_ > 0 && inBudget(c.answers, now) >= budget_)
        return Verdict::OverBudget;
    return Verdict::Answer;
}

QString LoopGuard::answered(const QString& key, bool whisper) {
    const uint32_t now = ticks_.tickCount();
    Chatter& c = chatter(key, now);
    const uint32_t id = ++nextAnswer_;
    if (!whisper) {
        inBudget(c.answers, now);
        c.answers.append({id, now, false});
        while (c.answers.size() > 64)
            c.answers.removeFirst();
    }
    // "talk:" + key + "\x1f" + id: whose answer a line is, and which one.
    return (whisper ? kWhisperOwner : kTalkOwner) + key + QChar(0x1F) + QString::number(id);
}

void LoopGuard::said(const QString& owner, const QByteArray& wire) {
    const bool whisper = owner.startsWith(kWhisperOwner);
    if (!whisper && !owner.startsWith(kTalkOwner))
        return;
    const QString tag = owner.mid(whisper ? kWhisperOwner.size() : kTalkOwner.size());
    const qsizetype mark = tag.lastIndexOf(QChar(0x1F));
    if (mark < 0)
        return;
    const QString key = tag.left(mark);
    const uint32_t id = tag.mid(mark + 1).toUInt();
    const uint32_t now = ticks_.tickCount();
    Chatter& c = chatter(key, now);
    for (Answer& a : c.answers)
        if (a.id == id) {
            a.at = now;
            a.sent = true;
        }
    (whisper ? c.saidWhisper : c.saidTalk) = now;
    (whisper ? c.awaitingWhisper : c.awaitingTalk) = true;
    std::string line;
    normalizeInto(wire, line);
    if (line.size() < size_t(kShortestEcho) + 2)
        return;
    recent_.append({std::move(line), now});
    while (recent_.size() > kRecentLines)
        recent_.removeFirst();
}

void LoopGuard::takeForRobot(const QString& key, Chatter& c, const QString& why, uint32_t now) {
    Q_UNUSED(key);
    const bool again = c.coolMs > 0 && ticksSince(now, c.coolEnded) < kForgiveMs;
    c.coolMs = again ? std::min(c.coolMs * 2, kLongestCoolMs) : kFirstCoolMs;
    c.cooling = true;
    c.coolFrom = now;
    c.quick.clear();
    c.echoes.clear();
    c.awaitingTalk = c.awaitingWhisper = false;
    console_.writeFadeLine(QStringLiteral("[BOT] %1 is taken for a robot (%2): no chat answers to %1 for %3.")
                               .arg(c.shown, why, minutes(c.coolMs)),
                           220, 220, 120);
    armTimer(now);
}

void LoopGuard::endCoolDowns() {
    const uint32_t now = ticks_.tickCount();
    QStringList ended;
    for (auto it = chatters_.begin(); it != chatters_.end(); ++it) {
        Chatter& c = *it;
        if (!c.cooling || ticksSince(now, c.coolFrom) < c.coolMs)
            continue;
        c.cooling = false;
        c.coolEnded = now;
        ended.append(c.shown);
    }
    ended.sort();
    for (const QString& name : ended)
        console_.writeFadeLine(QStringLiteral("[BOT] The cool-down for %1 is over: %1 gets chat answers again.").arg(name),
                               120, 220, 120);
    armTimer(now);
}

void LoopGuard::armTimer(uint32_t now) {
    bool any = false;
    uint32_t soonest = 0;
    for (const Chatter& c : std::as_const(chatters_)) {
        if (!c.cooling)
            continue;
        const uint32_t gone = ticksSince(now, c.coolFrom);
        const uint32_t left = gone >= c.coolMs ? 0 : c.coolMs - gone;
        if (!any || left < soonest)
            soonest = left;
        any = true;
    }
    timer_->stop();
    if (!any)
        return;
    timer_->setInterval(int(soonest));
    timer_->start();
}

} // namespace talvoro::talk
