#include "fleetheartbeat.h"

#include "clock.h"

namespace talvoro::activity {

FleetHeartbeat::FleetHeartbeat(store::KeeperStore& store, TimerFactory& timers,
                               std::function<store::FleetRobot()> self)
    : store_(store), self_(std::move(self)), timer_(timers.createTimer()) {
    timer_->setCallback([this] { beat(); });
    timer_->setInterval(kBeatMs);
    timer_->start();
    beat();
}

FleetHeartbeat::~FleetHeartbeat() { stop(); }

void FleetHeartbeat::beat() {
    if (stopped_) return;
    last_ = self_();
    // A server away misses a beat; the next one tells the truth again.
    if (store_.heartbeat(last_)) ++beats_;
}

void FleetHeartbeat::changed() {
    if (stopped_) return;
    const store::FleetRobot now = self_();
    if (now.state != last_.state || now.channel != last_.channel || now.account != last_.account) {
        beat();
        timer_->start(); // the next beat a whole period later
    }
}

void FleetHeartbeat::stop() {
    if (stopped_) return;
    timer_->stop();
    last_ = self_();
    last_.state = QStringLiteral("stopped");
    store_.heartbeat(last_);
    stopped_ = true;
}

} // namespace talvoro::activity
