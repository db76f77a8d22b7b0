// Per-user flood protection: lines and bytes in a sliding window. Each flood
// earns a strike; strikes fade with time (one per decay period), and the
// answer grows with them: a warning, then a kick, then a ban. Bounded: users
// with nothing in their window and no strike are forgotten, and at most
// kMaxUsers are followed at once.
#pragma once

#include "keeperconfig.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <cstdint>

namespace talvoro::keeper {

class FloodGuard {
  public:
    enum class Verdict { None, Warn, Kick, Ban };
    static constexpr int kMaxUsers = 4096;

    // One line of `bytes` from `user` (normalised) at tick `now`.
    Verdict line(const QString& user, int bytes, uint32_t now, const FloodRules& rules);
    int strikes(const QString& user, uint32_t now, const FloodRules& rules);
    void forget(const QString& user) { users_.remove(user); }
    void clear() { users_.clear(); }
    int followed() const { return int(users_.size()); }

  private:
    struct Line {
        uint32_t at;
        int bytes;
    };
    struct User {
        QList<Line> window;
        int strikes = 0;
        uint32_t strikeBase = 0; // decay counts from here
        uint32_t lastSeen = 0;
    };
    static void decay(User& u, uint32_t now, const FloodRules& rules);
    void prune(uint32_t now, const FloodRules& rules);

    QHash<QString, User> users_;
};

} // namespace talvoro::keeper
