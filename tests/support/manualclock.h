// A clock and timers that move only when a test says so. advance() fires due
// timers in time order, so pacing, guards and tick wrap-around are tested
// without sleeping.
#pragma once

#include "../../bot/core/clock.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace talvoro::testing {

class ManualClock : public TickSource, public TimerFactory {
public:
    explicit ManualClock(uint32_t start = 0) : now_(start) {}

    uint32_t tickCount() override { return now_; }
    std::unique_ptr<Timer> createTimer() override;

    // Moves time forward by ms, firing every timer that falls due on the way.
    void advance(uint32_t ms);
    // One turn of the event loop without time passing: each timer due now
    // fires once; timers started meanwhile wait for the next turn.
    void turn();
    void set(uint32_t now) { now_ = now; }

private:
    class ManualTimer;
    friend class ManualTimer;
    uint32_t now_;
    uint64_t elapsed_ = 0; // monotonic, not wrapped, to order deadlines
    std::vector<ManualTimer*> timers_;
};

class ManualClock::ManualTimer : public Timer {
public:
    explicit ManualTimer(ManualClock& clock) : clock_(clock) { clock_.timers_.push_back(this); }
    ~ManualTimer() override {
        auto& t = clock_.timers_;
        t.erase(std::remove(t.begin(), t.end(), this), t.end());
    }
    void setInterval(int ms) override {
        interval_ = std::max(0, ms);
        if (active_) start();
    }
    int interval() const override { return interval_; }
    void start() override {
        active_ = true;
        due_ = clock_.elapsed_ + uint64_t(interval_);
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    void setCallback(std::function<void()> cb) override { callback_ = std::move(cb); }

    bool active_ = false;
    int interval_ = 0;
    uint64_t due_ = 0;
    std::function<void()> callback_;

private:
    ManualClock& clock_;
};

inline std::unique_ptr<Timer> ManualClock::createTimer() {
    return std::make_unique<ManualTimer>(*this);
}

inline void ManualClock::advance(uint32_t ms) {
    const uint64_t end = elapsed_ + ms;
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* t : timers_)
            if (t->active_ && t->due_ <= end && (!next || t->due_ < next->due_)) next = t;
        if (!next) break;
        now_ += uint32_t(next->due_ - elapsed_);
        elapsed_ = next->due_;
        next->due_ = elapsed_ + uint64_t(std::max(1, next->interval_)); // repeats like a timer control
        if (next->callback_) {
            auto cb = next->callback_; // the callback may delete or restart the timer
            cb();
        }
    }
    now_ += uint32_t(end - elapsed_);
    elapsed_ = end;
}

inline void ManualClock::turn() {
    std::vector<ManualTimer*> due;
    for (ManualTimer* t : timers_)
        if (t->active_ && t->due_ <= elapsed_) due.push_back(t);
    for (ManualTimer* t : due) {
        // A callback may have stopped, restarted or deleted a later one.
        if (std::find(timers_.begin(), timers_.end(), t) == timers_.end()) continue;
        if (!t->active_ || t->due_ > elapsed_) continue;
        t->due_ = elapsed_ + uint64_t(std::max(1, t->interval_));
        if (t->callback_) {
            auto cb = t->callback_;
            cb();
        }
    }
}

} // namespace talvoro::testing
