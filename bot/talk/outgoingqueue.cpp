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

void OutgoingQueue::SendReply(const QByteArray& reply, bool whisper, const QByteArray& target,
                              bool focusForm) {
    if (reply.isEmpty())
        return;
    QByteArray text = reply;
    if (whisper)
        text = "/w " + target + " " + text;
    else if (focusForm && ctx_.settings.useFocus)
        text = lowerCodePage(target) + ", " + text;
    // Only a CR LF pair cuts; a lone CR or LF is dropped later by AddQueue.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf("\r\n", from);
        const QByteArray piece = text.mid(from, at < 0 ? -1 : at - from);
        if (!piece.isEmpty())
            AddQueue(piece);
        if (at < 0)
            break;
        from = at + 2;
    }
}

void OutgoingQueue::AddQueue(QByteArray text) {
    text.replace('\n', QByteArray());
    text.replace('\r', QByteArray());
    if (text.contains("glad you find this amus"))
        return;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    queue_.append(text);
    ctx_.view.queueAppend(decodeWire(text));
    SendNext();
}

void OutgoingQueue::SendNext() {
    if (busy_ || queue_.isEmpty())
        return;
    busy_ = true;
    headInFlight_ = true;
    const QByteArray line = queue_.first();
    if (sendChatCommand)
        sendChatCommand(line, 0);
    if (!line.startsWith('/')) {
        const QString me = decodeWire(ctx_.connections[0].UniqueName);
        ctx_.console.writeColorLine({{{0, 128, 128}, QStringLiteral("<")},
                                     {{0, 255, 255}, me},
                                     {{0, 128, 128}, QStringLiteral("> ")},
                                     {{255, 255, 255}, decodeWire(line)}});
        raiseCounter(ctx_.store, QStringLiteral("Stored"), QStringLiteral("Channel"));
        ctx_.console.logChatLine(QStringLiteral("<") + me + QStringLiteral("> ") +
                                 decodeWire(line));
    }
    ctx_.view.setSentCount(++sent_);
    timer_->stop();
    timer_->setInterval(int(QueueDelay(false, line)));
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
    if (!queue_.isEmpty())
        SendNext();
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

void OutgoingQueue::ClearQueue() {
    queue_.clear();
    headInFlight_ = false;
    ctx_.view.queueClear();
}

} // namespace talvoro::talk
