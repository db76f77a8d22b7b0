#include "outgoingqueue.h"

#include "robotcontext.h"
#include "textroutines.h"
#include "wiretext.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro::talk {

namespace {
constexpr uint32_t kBurstReset = 120000; // quiet time after which the counter starts afresh
constexpr uint32_t kBurstDecay = 7000;   // one credit back per this many ms
constexpr int kBurstCap = 40;
} // namespace

OutgoingQueue::OutgoingQueue(RobotContext& context)
    : ctx_(context), timer_(context.timers.createTimer()) {
    timer_->setCallback([this] { OnQueueTimer(); });
}

OutgoingQueue::~OutgoingQueue() = default;

WireEncoding OutgoingQueue::encoding() const {
    return outgoingEncoding(ctx_.settings.wireEncoding, ctx_.connections[0].Client);
}

void OutgoingQueue::SendReply(const QString& reply, bool whisper, const QByteArray& target,
                              bool focusForm, const QString& owner) {
    if (reply.isEmpty())
        return;
    const WireEncoding enc = encoding();
    QByteArray text = encodeWire(reply, enc);
    if (whisper)
        text = "/w " + target + " " + text;
    else if (focusForm && ctx_.settings.useFocus)
        text = encodeWire(decodeWireAs(target, ctx_.settings.wireEncoding).toLower(), enc) + ", " + text;
    // Only a CR LF pair cuts; a lone CR or LF is dropped later.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf("\r\n", from);
        const QByteArray piece = text.mid(from, at < 0 ? -1 : at - from);
        if (!piece.isEmpty())
            queueBytes(piece, Priority::Normal, enc, owner);
        if (at < 0)
            break;
        from = at + 2;
    }
}

void OutgoingQueue::AddQueue(const QString& text, Priority priority, const QString& owner) {
    const WireEncoding enc = encoding();
    queueBytes(encodeWire(text, enc), priority, enc, owner);
}

void OutgoingQueue::AddQueueWire(QByteArray bytes, Priority priority, const QString& owner) {
    queueBytes(std::move(bytes), priority, encoding(), owner);
}

void OutgoingQueue::queueBytes(QByteArray text, Priority priority, WireEncoding encoding, const QString& owner) {
    text.replace('\n', QByteArray());
    text.replace('\r', QByteArray());
    if (text.contains("glad you find this amus"))
        return;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    const uint32_t now = ctx_.ticks.tickCount();
    const QuotaRules rules = QuotaRules::fromSettings(ctx_.store);
    const bool utf8 = encoding == WireEncoding::Utf8;
    if (priority == Priority::Moderation) {
        // After the line in flight and the moderation lines already waiting.
        qsizetype at = headInFlight_ ? 1 : 0;
        while (at < queue_.size() && queue_[at].moderation)
            ++at;
        int waiting = moderationWaiting();
        for (const QByteArray& piece : cutForServer(text, rules.longestSendable(), utf8)) {
            if (waiting >= kModerationLimit) {
                dropped(1);
                break;
            }
            queue_.insert(at++, {piece, now, true, encoding, {}});
            ++waiting;
        }
        showQueue();
    } else {
        for (const QByteArray& piece : cutForServer(text, rules.longestSendable(), utf8)) {
            queue_.append({piece, now, false, encoding, owner});
            ctx_.view.queueAppend(decodeWireAs(piece, encoding));
        }
    }
    keepBound();
    SendNext();
}

QList<QByteArray> OutgoingQueue::cutForServer(const QByteArray& text, int longest, bool utf8) {
    if (text.size() <= longest)
        return {text};
    // A whisper goes on as a whisper in every piece; another command cannot
    // be cut and would only be refused.
    QByteArray prefix;
    if (text.startsWith('/')) {
        const QList<QByteArray> words = text.split(' ');
        const QByteArray cmd = words.first().toLower();
        if ((cmd == "/w" || cmd == "/m" || cmd == "/whisper" || cmd == "/msg") && words.size() > 2)
            prefix = words[0] + ' ' + words[1] + ' ';
        if (prefix.isEmpty() || prefix.size() > longest / 2) {
            fade(QStringLiteral("[BOT] A command of %1 bytes is longer than the server takes (%2); "
                                "it was not sent.")
                     .arg(text.size())
                     .arg(longest),
                 255, 100, 100);
            return {};
        }
    }
    const bool said = !text.startsWith('/');
    const qsizetype room = longest - prefix.size();
    QList<QByteArray> pieces;
    QByteArray rest = text.mid(prefix.size());
    while (!rest.isEmpty()) {
        qsizetype take = std::min(room, rest.size());
        if (take < rest.size()) {
            // At the last space, when that leaves a fair piece.
            const qsizetype space = rest.lastIndexOf(' ', take);
            if (space > room / 2)
                take = space;
            // Never inside a character: back to the start of its sequence.
            else if (utf8)
                while (take > 1 && (uchar(rest[take]) & 0xC0) == 0x80)
                    --take;
        }
        QByteArray piece = rest.left(take);
        rest.remove(0, take);
        while (rest.startsWith(' ') || (said && rest.startsWith('/')))
            rest.remove(0, 1); // a later piece of said text may not start a command
        if (!piece.trimmed().isEmpty())
            pieces.append(prefix + piece);
    }
    return pieces;
}

void OutgoingQueue::SendNext() {
    if (busy_)
        return;
    const uint32_t now = ctx_.ticks.tickCount();
    dropStale(now);
    if (queue_.isEmpty()) {
        caughtUp();
        return;
    }
    const QByteArray line = queue_.first().text;
    const WireEncoding lineEncoding = queue_.first().encoding;
    const QString owner = queue_.first().owner;
    if (!ctx_.connections[0].LoggedOn) {
        dropUnsent();
        return;
    }
    // The written wait has passed; the server's quota may ask for more.
    const QuotaRules rules = QuotaRules::fromSettings(ctx_.store);
    if (const uint32_t wait = quota_.waitBefore(rules, now, line.size())) {
        busy_ = true;
        headInFlight_ = false;
        arm(wait);
        return;
    }
    if (!sendChatCommand || !sendChatCommand(line, 0)) {
        dropUnsent();
        return;
    }
    quota_.sent(rules, now, line.size());
    busy_ = true;
    headInFlight_ = true;
    if (!line.startsWith('/')) {
        const QString me = decodeWireAs(ctx_.connections[0].UniqueName, ctx_.settings.wireEncoding);
        ctx_.console.writeColorLine({{{0, 128, 128}, QStringLiteral("<")},
                                     {{0, 255, 255}, me},
                                     {{0, 128, 128}, QStringLiteral("> ")},
                                     {{255, 255, 255}, decodeWireAs(line, lineEncoding)}});
        raiseCounter(ctx_.store, QStringLiteral("Stored"), QStringLiteral("Channel"));
        ctx_.console.logChatLine(QStringLiteral("<") + me + QStringLiteral("> ") +
                                 decodeWireAs(line, lineEncoding));
    }
    ctx_.view.setSentCount(++sent_);
    // A moderation line waits for the quota alone (checked before the next line).
    arm(queue_.first().moderation ? 0 : QueueDelay(false, line));
    if (sent)
        sent(line, owner);
}

void OutgoingQueue::arm(uint32_t ms) {
    timer_->stop();
    timer_->setInterval(int(std::min<uint32_t>(ms, uint32_t(std::numeric_limits<int32_t>::max()))));
    timer_->start();
}

void OutgoingQueue::OnQueueTimer() {
    timer_->stop();
    busy_ = false;
    // Only the line that was sent leaves the list; after a clear, lines
    // queued during the wait are still to be sent.
    if (headInFlight_ && !queue_.isEmpty()) {
        queue_.removeFirst();
        ctx_.view.queueRemoveFirst();
    }
    headInFlight_ = false;
    SendNext();
}

int OutgoingQueue::limit() const {
    const QString text = ctx_.store.readSetting(QStringLiteral("Stored"), QStringLiteral("QueueLimit"));
    const double v = std::floor(lenientNumber(text));
    return (text.trimmed().isEmpty() || !(v >= 1 && v <= 100000)) ? kDefaultLimit : int(v);
}

int OutgoingQueue::ageSeconds() const {
    const QString text = ctx_.store.readSetting(QStringLiteral("Stored"), QStringLiteral("QueueAge"));
    const double v = std::floor(lenientNumber(text));
    return (text.trimmed().isEmpty() || !(v >= 1 && v <= 4294967)) ? kDefaultAgeSeconds : int(v);
}

void OutgoingQueue::dropStale(uint32_t now) {
    // Called only while no line is in flight, so the head is the oldest waiting line.
    // Moderation lines never expire and sit before the others.
    const uint32_t age = uint32_t(ageSeconds()) * 1000u;
    qsizetype first = 0;
    while (first < queue_.size() && queue_[first].moderation)
        ++first;
    int count = 0;
    while (first < queue_.size() && ticksSince(now, queue_[first].queuedAt) > age) {
        queue_.removeAt(first);
        if (first == 0)
            ctx_.view.queueRemoveFirst();
        ++count;
    }
    if (count) {
        if (first > 0)
            showQueue();
        dropped(count);
    }
}

void OutgoingQueue::keepBound() {
    qsizetype first = headInFlight_ ? 1 : 0;
    while (first < queue_.size() && queue_[first].moderation)
        ++first; // the bound is for the other lines
    const qsizetype excess = queue_.size() - first - limit();
    if (excess <= 0)
        return;
    // The oldest waiting lines go: the newest are the ones still worth saying.
    queue_.remove(first, excess);
    showQueue();
    dropped(int(excess));
}

void OutgoingQueue::showQueue() {
    ctx_.view.queueClear();
    for (const Entry& e : queue_)
        ctx_.view.queueAppend(decodeWireAs(e.text, e.encoding));
}

void OutgoingQueue::dropped(int count) {
    if (backlogDrops_ == 0)
        fade(QStringLiteral("[BOT] The outgoing queue is behind: lines waiting longer than %1 s, "
                            "or more than %2 in line, are dropped.")
                 .arg(ageSeconds())
                 .arg(limit()),
             220, 220, 120);
    backlogDrops_ += count;
}

void OutgoingQueue::caughtUp() {
    if (backlogDrops_ == 0)
        return;
    fade(QStringLiteral("[BOT] The outgoing queue caught up; %1 line%2 dropped.")
             .arg(backlogDrops_)
             .arg(backlogDrops_ == 1 ? QStringLiteral(" was") : QStringLiteral("s were")),
         120, 220, 120);
    backlogDrops_ = 0;
}

void OutgoingQueue::dropUnsent() {
    // Nothing can go out now; what waits would only be stale by the next logon.
    const int count = int(queue_.size());
    queue_.clear();
    ctx_.view.queueClear();
    backlogDrops_ = 0;
    fade(QStringLiteral("[BOT] Not in chat: %1 line%2 not sent.")
             .arg(count)
             .arg(count == 1 ? QStringLiteral(" was") : QStringLiteral("s were")),
         255, 100, 100);
}

void OutgoingQueue::OnConnectionClosed() {
    const int unsent = int(queue_.size()) - (headInFlight_ ? 1 : 0);
    timer_->stop();
    busy_ = false;
    headInFlight_ = false;
    queue_.clear();
    ctx_.view.queueClear();
    quota_.reset(); // the server keeps its quota per connection
    backlogDrops_ = 0;
    if (unsent > 0)
        fade(QStringLiteral("[BOT] The connection closed: %1 queued line%2 not sent.")
                 .arg(unsent)
                 .arg(unsent == 1 ? QStringLiteral(" was") : QStringLiteral("s were")),
             255, 100, 100);
}

void OutgoingQueue::fade(const QString& text, int r, int g, int b) {
    ctx_.console.writeFadeLine(text, r, g, b);
}

QList<QByteArray> OutgoingQueue::lines() const {
    QList<QByteArray> out;
    out.reserve(queue_.size());
    for (const Entry& e : queue_)
        out.append(e.text);
    return out;
}

uint32_t OutgoingQueue::QueueDelay(bool counterOnly, const QByteArray& text) {
    if (counterOnly) {
        if (burstCount_ < std::numeric_limits<uint8_t>::max())
            ++burstCount_;
        return 0;
    }
    const uint32_t now = ctx_.ticks.tickCount();
    if (ticksSince(now, burstBase_) > kBurstReset) {
        burstBase_ = now;
        burstCount_ = 0;
    }
    while (ticksSince(now, burstBase_) >= kBurstDecay) {
        if (burstCount_ > 0)
            --burstCount_;
        burstBase_ += kBurstDecay;
    }
    if (burstCount_ < kBurstCap)
        ++burstCount_;

    const double q = lenientNumber(
        ctx_.store.readSetting(QStringLiteral("Stored"), QStringLiteral("QueueTime")));
    // Default rounding is to nearest with halves to even.
    double d = std::nearbyint(double(text.size()) * q + double(previousLength_) * 30.0);
    d += double(burstCount_) * 300.0;
    previousLength_ =
        uint16_t(std::min<qsizetype>(text.size(), std::numeric_limits<uint16_t>::max()));
    // A wait that the setting makes negative is no wait; one too long for the
    // timer is held at its longest.
    if (!(d > 0))
        return 0;
    return uint32_t(std::min(d, double(std::numeric_limits<int32_t>::max())));
}

int OutgoingQueue::withdrawModeration(const QByteArray& text) {
    int taken = 0;
    for (qsizetype i = headInFlight_ ? 1 : 0; i < queue_.size();) {
        if (queue_[i].moderation && queue_[i].text == text) {
            queue_.removeAt(i);
            ++taken;
        } else {
            ++i;
        }
    }
    if (taken)
        showQueue();
    return taken;
}

int OutgoingQueue::moderationWaiting() const {
    int n = 0;
    for (qsizetype i = headInFlight_ ? 1 : 0; i < queue_.size(); ++i)
        n += queue_[i].moderation ? 1 : 0;
    return n;
}

int OutgoingQueue::waitingFrom(const QString& owner) const {
    int n = 0;
    for (qsizetype i = headInFlight_ ? 1 : 0; i < queue_.size(); ++i)
        n += (!queue_[i].moderation && queue_[i].owner == owner) ? 1 : 0;
    return n;
}

void OutgoingQueue::ClearQueue() {
    queue_.clear();
    headInFlight_ = false;
    ctx_.view.queueClear();
}

} // namespace talvoro::talk
