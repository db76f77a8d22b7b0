#include "packetlane.h"

namespace talvoro::community {

PacketLane::PacketLane(TickSource& ticks, TimerFactory& timers, Send send)
    : ticks_(ticks), timer_(timers.createTimer()), send_(std::move(send)) {
    timer_->setCallback([this] {
        timer_->stop();
        next();
    });
}

PacketLane::~PacketLane() = default;

bool PacketLane::push(uint8_t id, const QByteArray& payload, std::function<void(bool)> sent) {
    if (waiting_.size() >= kMaxWaiting) return false;
    waiting_.append({id, payload, std::move(sent)});
    if (!timer_->isActive()) next();
    return true;
}

void PacketLane::clear() {
    timer_->stop();
    const QList<Item> dropped = std::exchange(waiting_, {});
    for (const Item& item : dropped)
        if (item.sent) item.sent(false);
}

void PacketLane::next() {
    if (waiting_.isEmpty()) return;
    const uint32_t now = ticks_.tickCount();
    const uint32_t since = ticksSince(now, lastSent_);
    if (sentBefore_ && since < kGapMs) {
        timer_->setInterval(int(kGapMs - since));
        timer_->start();
        return;
    }
    const Item item = waiting_.takeFirst();
    const bool ok = send_ && send_(item.id, item.payload);
    sentBefore_ = true;
    lastSent_ = now;
    if (item.sent) item.sent(ok);
    if (!waiting_.isEmpty() && !timer_->isActive()) {
        timer_->setInterval(int(kGapMs));
        timer_->start();
    }
}

} // namespace talvoro::community
