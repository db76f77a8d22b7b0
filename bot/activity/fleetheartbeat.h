// A robot on a shared PostgreSQL store tells the store it is alive: its
// record (account, server, channel, state, version) with the server's time,
// every 30 s on the injected timers and at once when its state or channel
// changes; "stopped" when it ends cleanly. Other robots' pages show it as
// down once its heartbeat is three beats old.
#pragma once

#include "keeperstore.h"

#include <functional>
#include <memory>

namespace talvoro {
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::activity {

class FleetHeartbeat {
public:
    static constexpr int kBeatMs = 30000;
    static constexpr int kBeatsBeforeDown = 3;

    // `self` says what to record, asked at every beat.
    FleetHeartbeat(store::KeeperStore& store, TimerFactory& timers, std::function<store::FleetRobot()> self);
    ~FleetHeartbeat();

    void beat();
    // Beats now when the state or channel moved since the last beat.
    void changed();
    // The last beat, as "stopped"; no more after it.
    void stop();
    int beats() const { return beats_; }

private:
    store::KeeperStore& store_;
    std::function<store::FleetRobot()> self_;
    std::unique_ptr<Timer> timer_;
    store::FleetRobot last_;
    bool stopped_ = false;
    int beats_ = 0;
};

} // namespace talvoro::activity
