#include "ratelimits.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace talvoro::bridge {

namespace {

constexpr int kMostBuckets = 64;       // the bridge uses two routes; a hostile peer cannot grow the table
constexpr int kShortest429WaitMs = 100; // a 429 that says "retry now" still waits a little

} // namespace

int RateLimits::until(uint32_t at) const {
    const int32_t left = int32_t(at - ticks_.tickCount());
    return std::max(0, int(left));
}

int RateLimits::secondsToMs(double seconds) {
    if (!(seconds >= 0) || !std::isfinite(seconds)) return 1000;
    return int(std::min(std::ceil(seconds * 1000.0), double(kLongestWaitMs)));
}

bool RateLimits::globalWait() const { return global_ && until(globalUntil_) > 0; }

int RateLimits::waitMs(const QString& route) {
    if (global_) {
        const int left = until(globalUntil_);
        if (left > 0) return left;
        global_ = false;
    }
    auto it = buckets_.find(bucketOf_.value(route, route));
    if (it == buckets_.end() || !it->known || it->remaining > 0) return 0;
    const int left = until(it->resetAt);
    if (left > 0) return left;
    it->remaining = 1; // filled again; the next answer tells the truth
    return 0;
}

bool RateLimits::observe(const QString& route, int status,
                         const std::function<QByteArray(const QByteArray&)>& header, const QByteArray& body) {
    const uint32_t now = ticks_.tickCount();
    const QString bucketId = QString::fromLatin1(header("x-ratelimit-bucket")).left(64);
    if (!bucketId.isEmpty()) {
        if (bucketOf_.size() >= kMostBuckets && !bucketOf_.contains(route)) bucketOf_.clear();
        bucketOf_.insert(route, bucketId);
    }
    const QString key = bucketOf_.value(route, route);
    if (buckets_.size() >= kMostBuckets && !buckets_.contains(key)) buckets_.clear();
    Bucket& bucket = buckets_[key];

    bool remainingOk = false;
    bool resetOk = false;
    const int remaining = header("x-ratelimit-remaining").toInt(&remainingOk);
    const double resetAfter = header("x-ratelimit-reset-after").toDouble(&resetOk);
    if (remainingOk && resetOk) {
        bucket.known = true;
        bucket.remaining = std::max(0, remaining);
        bucket.resetAt = now + uint32_t(secondsToMs(resetAfter));
    }
    if (status != 429) return false;

    const QJsonObject o = QJsonDocument::fromJson(body.left(64 * 1024)).object();
    double retryAfter = 1.0;
    bool ok = false;
    if (o.value(QLatin1StringView("retry_after")).isDouble()) retryAfter = o.value(QLatin1StringView("retry_after")).toDouble();
    else if (const double h = header("retry-after").toDouble(&ok); ok) retryAfter = h;
    const int wait = std::max(kShortest429WaitMs, secondsToMs(retryAfter));
    const bool global = o.value(QLatin1StringView("global")).toBool(false) ||
                        header("x-ratelimit-global").compare("true", Qt::CaseInsensitive) == 0;
    if (global) {
        global_ = true;
        globalUntil_ = now + uint32_t(wait);
    } else {
        bucket.known = true;
        bucket.remaining = 0;
        bucket.resetAt = now + uint32_t(wait);
    }
    return true;
}

} // namespace talvoro::bridge
