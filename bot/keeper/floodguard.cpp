#include "floodguard.h"

#include "clock.h"

namespace talvoro::keeper {

void FloodGuard::decay(User& u, uint32_t now, const FloodRules& rules) {
    const uint32_t period = uint32_t(rules.decaySeconds) * 1000u;
    while (u.strikes > 0 && ticksSince(now, u.strikeBase) >= period) {
        --u.strikes;
        u.strikeBase += period;
    }
}

int FloodGuard::strikes(const QString& user, uint32_t now, const FloodRules& rules) {
    auto it = users_.find(user);
    if (it == users_.end())
        return 0;
    decay(*it, now, rules);
    return it->strikes;
}

void FloodGuard::prune(uint32_t now, const FloodRules& rules) {
    const uint32_t window = uint32_t(rules.windowSeconds) * 1000u;
    for (auto it = users_.begin(); it != users_.end();) {
        decay(*it, now, rules);
        if (it->strikes == 0 && ticksSince(now, it->lastSeen) >= window)
            it = users_.erase(it);
        else
            ++it;
    }
    // Still too many: the quietest go first.
    while (users_.size() >= kMaxUsers) {
        auto quietest = users_.begin();
        for (auto it = users_.begin(); it != users_.end(); ++it)
            if (ticksSince(now, it->lastSeen) > ticksSince(now, quietest->lastSeen))
                quietest = it;
        users_.erase(quietest);
    }
}

FloodGuard::Verdict FloodGuard::line(const QString& user, int bytes, uint32_t now,
                                     const FloodRules& rules) {
    if (!users_.contains(user) && users_.size() >= kMaxUsers)
        prune(now, rules);
    User& u = users_[user];
    u.lastSeen = now;
    decay(u, now, rules);
    const uint32_t window = uint32_t(rules.windowSeconds) * 1000u;
    while (!u.window.isEmpty() && ticksSince(now, u.window.first().at) >= window)
        u.window.removeFirst();
    u.window.append({now, bytes});
    int total = 0;
    for (const Line& l : u.window)
        total += l.bytes;
    if (u.window.size() <= rules.lines && total <= rules.bytes)
        return Verdict::None;
    // One strike per flood: the window starts afresh.
    u.window.clear();
    if (u.strikes == 0)
        u.strikeBase = now;
    ++u.strikes;
    switch (u.strikes) {
    case 1:
        return Verdict::Warn;
    case 2:
        return Verdict::Kick;
    default:
        return Verdict::Ban;
    }
}

} // namespace talvoro::keeper
