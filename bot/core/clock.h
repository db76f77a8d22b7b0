// Time as the robot sees it: a 32-bit millisecond tick that wraps, and timers
// with a callback. The Qt adapter (qtclock.h) drives the real program; tests
// use a manual clock so pacing and guards run without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace talvoro {

// Millisecond tick count; wraps after about 49.7 days. Compare ticks only
// through unsigned differences (ticksSince).
class TickSource {
public:
    virtual ~TickSource() = default;
    virtual uint32_t tickCount() = 0;
};

// Wrap-safe elapsed time from `earlier` to `now`.
inline uint32_t ticksSince(uint32_t now, uint32_t earlier) { return now - earlier; }

// A repeating timer delivered on the event loop, like a window's timer
// control: it keeps firing every interval until stopped.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void start() = 0; // (re)starts counting from now
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual void setCallback(std::function<void()> callback) = 0;
};

class TimerFactory {
public:
    virtual ~TimerFactory() = default;
    virtual std::unique_ptr<Timer> createTimer() = 0;
};

} // namespace talvoro
