#include "localoffset.h"

#include <ctime>

namespace talvoro {

namespace {

constexpr qint64 kJulianDayOf1970 = 2440588;

qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

} // namespace

LocalOffset::LocalOffset(UtcMsFn utcMs)
    : utcMs_(utcMs ? std::move(utcMs) : UtcMsFn([] { return QDateTime::currentMSecsSinceEpoch(); })) {}

qint64 LocalOffset::wallMs() {
    const qint64 utc = utcMs_();
    if (utc < from_ || utc >= until_) {
        // The C library's own answer, as a local QDateTime's fields come from
        // it; tzset() because localtime_r need not look at the zone again.
        const time_t seconds = time_t(floorDiv(utc, 1000));
        tm local{};
        tzset();
        offsetMs_ = localtime_r(&seconds, &local) ? qint64(local.tm_gmtoff) * 1000 : 0;
        from_ = floorDiv(utc, kRecheckMs) * kRecheckMs;
        until_ = from_ + kRecheckMs;
    }
    return utc + offsetMs_;
}

qint64 LocalOffset::dayOf(qint64 wallMs) { return floorDiv(wallMs, kDayMs); }

QDate LocalOffset::dateOf(qint64 wallMs) { return QDate::fromJulianDay(dayOf(wallMs) + kJulianDayOf1970); }

QTime LocalOffset::timeOf(qint64 wallMs) {
    return QTime::fromMSecsSinceStartOfDay(int(wallMs - dayOf(wallMs) * kDayMs));
}

qint64 LocalOffset::wallMsOf(const QDateTime& at) {
    return (at.date().toJulianDay() - kJulianDayOf1970) * kDayMs + at.time().msecsSinceStartOfDay();
}

} // namespace talvoro
