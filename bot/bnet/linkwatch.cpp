#include "linkwatch.h"

#include <algorithm>

namespace talvoro {

LinkWatch::LinkWatch(TickSource& ticks, TimerFactory& timers, Hooks hooks)
    : ticks_(ticks), hooks_(std::move(hooks)), timer_(timers.createTimer()) {
    timer_->setCallback([this] { check(); });
}

LinkWatch::~LinkWatch() = default;

void LinkWatch::start(const LinkSettings& settings) {
    settings_ = settings;
    watching_ = true;
    lastReceived_ = lastSent_ = ticks_.tickCount();
    arm();
}

void LinkWatch::stop() {
    watching_ = false;
    timer_->stop();
}

// Only stamps: the timer is not moved on every packet, it looks at the
// stamps when it fires and sets itself for the next time anything is due.
void LinkWatch::received() { lastReceived_ = ticks_.tickCount(); }

void LinkWatch::sent() { lastSent_ = ticks_.tickCount(); }

void LinkWatch::arm() {
    timer_->stop();
    if (!watching_) return;
    const uint32_t now = ticks_.tickCount();
    int64_t wait = -1;
    auto consider = [&](int seconds, uint32_t since) {
        if (seconds <= 0) return;
        const int64_t due = int64_t(seconds) * 1000 - int64_t(ticksSince(now, since));
        const int64_t in = std::max<int64_t>(due, 1);
        wait = wait < 0 ? in : std::min(wait, in);
    };
    consider(settings_.nullInterval, lastSent_);
    consider(settings_.linkTimeout, lastReceived_);
    if (wait < 0) return;
    timer_->setInterval(int(wait));
    timer_->start();
}

void LinkWatch::check() {
    timer_->stop();
    if (!watching_) return;
    const uint32_t now = ticks_.tickCount();
    const uint32_t silent = ticksSince(now, lastReceived_);
    if (settings_.linkTimeout > 0 && silent >= uint32_t(settings_.linkTimeout) * 1000u) {
        watching_ = false;
        if (hooks_.silent) hooks_.silent(int(silent / 1000));
        return; // the hook closes the connection; a new one starts again
    }
    if (settings_.nullInterval > 0 && ticksSince(now, lastSent_) >= uint32_t(settings_.nullInterval) * 1000u) {
        // Counted as sent either way, so a link not yet in chat is asked
        // again one interval later, not on every turn.
        if (!(hooks_.sendNull && hooks_.sendNull())) lastSent_ = now;
    }
    arm();
}

} // namespace talvoro
