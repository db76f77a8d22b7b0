// Keeps the chat logs in bounds: with [Stored] KeepLogs=DAYS, the daily logs
// (<home>/Logs/Tv-*.txt) last written more than DAYS days ago are removed,
// at start and then once a day. KeepLogs absent or 0 keeps them all.
//
// Owned by the composition root; keeps references to the settings, the
// console and the timer factory, which outlive it. Runs on the event loop.
#pragma once

#include "clock.h"
#include "console.h"
#include "settings.h"

#include <QDateTime>
#include <functional>
#include <memory>

namespace talvoro {

class LogRetention {
public:
    using NowFn = std::function<QDateTime()>;
    static constexpr int kDayMs = 24 * 60 * 60 * 1000;

    LogRetention(const Settings& settings, Console& console, TimerFactory& timers, QString homeDir,
                 NowFn now = {});
    ~LogRetention();
    LogRetention(const LogRetention&) = delete;
    LogRetention& operator=(const LogRetention&) = delete;

    // Sweeps now and again every day from now on.
    void start();
    // Removes the logs past the limit; returns how many went.
    int sweep();

private:
    const Settings& settings_;
    Console& console_;
    QString logsDir_;
    NowFn now_;
    std::unique_ptr<Timer> daily_;
};

} // namespace talvoro
