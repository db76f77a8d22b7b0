// The robot's side of keeping one connection's link alive: on a link that
// has been quiet for LinkSettings::nullInterval it sends SID_NULL, so that a
// dead path shows up as an unanswered write (the socket's give-up time then
// ends it), and with LinkSettings::linkTimeout it gives up a link on which
// the server has sent nothing for that long.
//
// Owned by the Battle.net client, one per connection index; keeps
// references to the tick source and timer factory, which outlive it.
#pragma once

#include "../core/clock.h"
#include "../core/linksettings.h"

#include <functional>
#include <memory>

namespace talvoro {

class LinkWatch {
public:
    struct Hooks {
        // Sends SID_NULL if the link is in a state for it; true when written.
        std::function<bool()> sendNull;
        // The server has sent nothing for this many seconds.
        std::function<void(int silentSeconds)> silent;
    };

    LinkWatch(TickSource& ticks, TimerFactory& timers, Hooks hooks);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // A connection is up: quiet is counted from now.
    void start(const LinkSettings& settings);
    void stop();
    bool watching() const { return watching_; }

    void received(); // anything from the server
    void sent();     // anything written to it

private:
    void check();
    void arm();

    TickSource& ticks_;
    Hooks hooks_;
    std::unique_ptr<Timer> timer_;
    LinkSettings settings_;
    bool watching_ = false;
    uint32_t lastReceived_ = 0;
    uint32_t lastSent_ = 0;
};

} // namespace talvoro
