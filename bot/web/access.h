// Who may use the web console: one access token, kept in a file only its
// owner can read, exchanged at sign-in for a session (a cookie the page
// cannot read) and a CSRF token the page sends back with every change.
// Failed sign-ins make that address wait longer and longer. Time comes from
// the robot's tick source, so tests run it on a manual clock.
#pragma once

#include "clock.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <optional>

namespace talvoro::web {

// Reads the token from `path`, or creates the file (mode 0600) with a new
// random one. A file that others may read is made private again. Empty on
// failure, with the reason in *error.
QByteArray loadOrCreateToken(const QString& path, QString* error, bool* created = nullptr);

// Equal in time independent of where the texts differ.
bool sameSecret(const QByteArray& a, const QByteArray& b);

class Access {
public:
    static constexpr int kMostSessions = 16;
    static constexpr uint32_t kSessionIdleMs = 12u * 60 * 60 * 1000;
    static constexpr uint32_t kFirstWaitMs = 1000;   // after the first failure
    static constexpr uint32_t kLongestWaitMs = 60 * 1000;
    static constexpr int kMostAddresses = 1024;      // failure records kept

    struct Session {
        QByteArray id;
        QByteArray csrf;
        uint32_t lastUsed = 0;
    };

    enum class SignIn { Ok, Wrong, TooSoon };
    struct SignInResult {
        SignIn outcome = SignIn::Wrong;
        Session session;          // when Ok
        uint32_t retryAfterMs = 0; // when TooSoon or Wrong: the wait before the next try
    };

    Access(QByteArray token, TickSource& ticks);

    SignInResult signIn(const QHostAddress& from, const QByteArray& token);
    // The live session with this id (its idle time starts again), if any.
    std::optional<Session> session(const QByteArray& id);
    void signOut(const QByteArray& id);
    // Whether the session exists and `csrf` is its token.
    bool csrfMatches(const QByteArray& id, const QByteArray& csrf);

private:
    struct Failures {
        int count = 0;
        uint32_t last = 0;
        uint32_t wait = 0;
    };
    void dropIdle(uint32_t now);
    static QByteArray randomText();

    QByteArray token_;
    TickSource& ticks_;
    QHash<QByteArray, Session> sessions_;
    QHash<QString, Failures> failures_;
};

} // namespace talvoro::web
