// The clan, friends and profile packets go to the server one at a time, at
// least kGapMs apart, beside the chat queue: the server's line quota counts
// only chat lines (SID_CHATCOMMAND), so these packets neither take from it
// nor wait for it, but a burst of commands still reaches the server as a
// trickle. At most kMaxWaiting wait; more are refused, and the caller says
// so. A closed connection drops what waits.
#pragma once

#include "clock.h"

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <functional>
#include <memory>

namespace talvoro::community {

class PacketLane {
  public:
    static constexpr uint32_t kGapMs = 1000;
    static constexpr int kMaxWaiting = 16;

    using Send = std::function<bool(uint8_t id, const QByteArray& payload)>;

    PacketLane(TickSource& ticks, TimerFactory& timers, Send send);
    ~PacketLane();

    // Queued (or sent at once); false when the lane is full. `sent` runs
    // when the packet went out (true) or was dropped (false).
    bool push(uint8_t id, const QByteArray& payload, std::function<void(bool sent)> sent = {});
    void clear();
    int waiting() const { return int(waiting_.size()); }

  private:
    struct Item {
        uint8_t id;
        QByteArray payload;
        std::function<void(bool)> sent;
    };
    void next();

    TickSource& ticks_;
    std::unique_ptr<Timer> timer_;
    Send send_;
    QList<Item> waiting_;
    bool sentBefore_ = false;
    uint32_t lastSent_ = 0;
};

} // namespace talvoro::community
