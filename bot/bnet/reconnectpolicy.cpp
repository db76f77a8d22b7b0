#include "reconnectpolicy.h"

#include "backoff.h"
#include "bnetcolors.h"

#include <QRandomGenerator>
#include <algorithm>

namespace talvoro {

using namespace bnetcolor;

ReconnectPolicy::ReconnectPolicy(Console& console, const Settings& settings, TimerFactory& timers,
                                 std::function<void()> reconnect, std::function<double()> random)
    : console_(console), settings_(settings), reconnect_(std::move(reconnect)), random_(std::move(random)),
      wait_(timers.createTimer()), stable_(timers.createTimer()) {
    if (!random_) random_ = [] { return QRandomGenerator::global()->generateDouble(); };
    wait_->setCallback([this] {
        wait_->stop();
        attempt();
    });
    stable_->setInterval(kStableLogonMs);
    stable_->setCallback([this] {
        stable_->stop();
        attempts_ = 0;
    });
}

ReconnectPolicy::~ReconnectPolicy() = default;

int ReconnectPolicy::nominalDelayMs(int attempt) { return backoff::nominalDelayMs(attempt); }

bool ReconnectPolicy::waiting() const { return wait_->isActive(); }

int ReconnectPolicy::nextTryInMs() const {
    if (!ticks_ || !waiting()) return -1;
    const uint32_t elapsed = ticksSince(ticks_->tickCount(), waitStartedAt_);
    return elapsed >= uint32_t(wait_->interval()) ? 0 : int(uint32_t(wait_->interval()) - elapsed);
}

void ReconnectPolicy::connectRequested() {
    armed_ = true;
    attempts_ = 0;
    wait_->stop();
}

void ReconnectPolicy::disconnectRequested() {
    const bool wasWaiting = waiting();
    armed_ = false;
    wait_->stop();
    stable_->stop();
    if (wasWaiting) console_.writeFadeLine(QStringLiteral("[BOT] Reconnecting stopped."), Fault.r, Fault.g, Fault.b);
}

void ReconnectPolicy::connectionClosed() {
    stable_->stop();
    if (!armed_ || !settings_.reconnect || waiting()) return;
    ++attempts_;
    const int delay = backoff::delayMs(attempts_, random_());
    wait_->setInterval(delay);
    wait_->start();
    if (ticks_) waitStartedAt_ = ticks_->tickCount();
    console_.writeFadeLine(QStringLiteral("[BOT] Reconnecting in %1 seconds (attempt %2).")
                               .arg(QString::number(delay / 1000.0, 'f', delay % 1000 ? 1 : 0))
                               .arg(attempts_),
                           Sent.r, Sent.g, Sent.b);
}

void ReconnectPolicy::attempt() {
    // Reload may have switched it off while we waited.
    if (!armed_ || !settings_.reconnect) return;
    console_.writeFadeLine(QStringLiteral("[BOT] Reconnecting, attempt %1.").arg(attempts_), Sent.r, Sent.g,
                           Sent.b);
    if (reconnect_) reconnect_();
}

void ReconnectPolicy::loggedOn() {
    if (armed_) stable_->start();
}

void ReconnectPolicy::logonRefused(const QString& why) {
    const bool said = armed_ && settings_.reconnect;
    armed_ = false;
    wait_->stop();
    stable_->stop();
    if (said)
        console_.writeFadeLine(QStringLiteral("[BOT] Not reconnecting: %1. Choose Connect once that is mended.").arg(why),
                               Fault.r, Fault.g, Fault.b);
}

} // namespace talvoro
