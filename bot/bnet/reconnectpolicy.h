// When to connect again by itself. The operator's Connect arms it and
// Disconnect disarms it; while armed and [Stored] Reconnect is on, every
// connection that closes (dropped link, failed connect, corrupt stream) is
// followed by one wait and one new attempt. Waits double from 5 s up to
// 5 minutes, each shortened by up to a fifth at random so that many robots
// cut off together do not all come back in the same second; a logon that
// stays up for a minute starts the series again. A refusal that another
// try cannot mend (wrong password, closed account, old product version,
// name in use) disarms it with one line saying why.
//
// Owned by the composition root; keeps references to the console, the
// settings and the timer factory, which outlive it. Runs on the event loop.
#pragma once

#include "../core/backoff.h"
#include "../core/clock.h"
#include "../core/console.h"
#include "../core/settings.h"

#include <functional>
#include <memory>

namespace talvoro {

class ReconnectPolicy {
public:
    static constexpr int kFirstDelayMs = backoff::kFirstDelayMs;
    static constexpr int kLongestDelayMs = backoff::kLongestDelayMs;
    static constexpr int kStableLogonMs = backoff::kStableMs;

    // reconnect: opens the connection again. random: a fraction in [0, 1)
    // for the jitter (default: the system's generator).
    ReconnectPolicy(Console& console, const Settings& settings, TimerFactory& timers,
                    std::function<void()> reconnect, std::function<double()> random = {});
    ~ReconnectPolicy();
    ReconnectPolicy(const ReconnectPolicy&) = delete;
    ReconnectPolicy& operator=(const ReconnectPolicy&) = delete;

    // The operator's Connect (menu, :connect, --connect): armed, series from the start.
    void connectRequested();
    // The operator's or the master's Disconnect: no more attempts until the next Connect.
    void disconnectRequested();

    // What the client reports.
    void connectionClosed();
    void loggedOn();
    void logonRefused(const QString& why);

    bool armed() const { return armed_; }
    bool waiting() const;
    // Milliseconds until the next attempt while waiting, else -1. Needs the
    // tick source (the status pages ask; the policy itself runs on its timer).
    void setTickSource(TickSource* ticks) { ticks_ = ticks; }
    int nextTryInMs() const;
    // The unjittered wait before attempt n (1 = the first after a loss).
    static int nominalDelayMs(int attempt);

private:
    void attempt();

    Console& console_;
    const Settings& settings_;
    std::function<void()> reconnect_;
    std::function<double()> random_;
    std::unique_ptr<Timer> wait_;
    std::unique_ptr<Timer> stable_;
    TickSource* ticks_ = nullptr;
    uint32_t waitStartedAt_ = 0;
    bool armed_ = false;
    int attempts_ = 0; // since the last Connect or the last logon that held
};

} // namespace talvoro
