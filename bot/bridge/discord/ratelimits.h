// Discord's REST rate limits as the robot keeps them: per route a bucket
// (X-RateLimit-Bucket) with what is left of it and when it fills again
// (X-RateLimit-Remaining, X-RateLimit-Reset-After), and a 429's retry_after
// for its bucket, or for every route when it is global. Pure: the owner
// asks how long to wait before a request and tells what each answer said.
#pragma once

#include "clock.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace talvoro::bridge {

class RateLimits {
public:
    // No wait longer than this is believed (a wrong header must not stop the bridge for days).
    static constexpr int kLongestWaitMs = 15 * 60 * 1000;

    explicit RateLimits(TickSource& ticks) : ticks_(ticks) {}

    // Milliseconds before a request on `route` ("POST /channels/1/messages") may go; 0 = now.
    int waitMs(const QString& route);
    // An answer on `route`: its status, a header by lower-case name, and for a
    // 429 its body. Answers whether it was a rate-limit refusal (retry later).
    bool observe(const QString& route, int status, const std::function<QByteArray(const QByteArray&)>& header,
                 const QByteArray& body);
    bool globalWait() const;

private:
    struct Bucket {
        int remaining = 1;
        uint32_t resetAt = 0; // tick when it fills again
        bool known = false;
    };
    int until(uint32_t at) const;
    static int secondsToMs(double seconds);

    TickSource& ticks_;
    QHash<QString, QString> bucketOf_; // route -> bucket id (the route itself until told)
    QHash<QString, Bucket> buckets_;
    uint32_t globalUntil_ = 0;
    bool global_ = false;
};

} // namespace talvoro::bridge
