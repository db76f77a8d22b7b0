// The real clock: a 32-bit millisecond tick from the monotonic clock (wraps
// like the system tick count) and timers on the Qt event loop.
#pragma once

#include "clock.h"

namespace talvoro {

class QtTickSource : public TickSource {
public:
    uint32_t tickCount() override;
};

class QtTimerFactory : public TimerFactory {
public:
    std::unique_ptr<Timer> createTimer() override;
};

class QtClock : public QtTickSource, public QtTimerFactory {};

} // namespace talvoro
