// Local wall-clock time without asking the time zone on every call. The C
// library's local-time conversion stats the zone file each time; under a
// flood of console lines that is two system calls a line. The zone's offset
// from UTC is worked out once and again only at the next whole minute of UTC
// (the zone database changes offsets on whole minutes only, some of them
// odd ones like 16:01) or when the clock steps back, so the times read are
// those of a local QDateTime at the same instant, across midnight and
// daylight-saving changes. A change of the system's zone is seen within a
// minute.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <functional>

namespace talvoro {

class LocalOffset {
public:
    // Milliseconds since 1970-01-01 00:00 UTC.
    using UtcMsFn = std::function<qint64()>;
    static constexpr qint64 kDayMs = 24 * 60 * 60 * 1000;
    static constexpr qint64 kRecheckMs = 60 * 1000;

    // `utcMs` empty: the system clock.
    explicit LocalOffset(UtcMsFn utcMs = {});

    // Local wall-clock time now, in milliseconds since 1970-01-01 00:00 local.
    qint64 wallMs();

    // The day (0 = 1970-01-01), date and time of day of a wall-clock time.
    static qint64 dayOf(qint64 wallMs);
    static QDate dateOf(qint64 wallMs);
    static QTime timeOf(qint64 wallMs);
    // The wall-clock time of a QDateTime's own date and time fields.
    static qint64 wallMsOf(const QDateTime& at);

private:
    UtcMsFn utcMs_;
    qint64 from_ = 0;   // the offset holds from here (UTC, inclusive)
    qint64 until_ = 0;  // to here (exclusive); from_ == until_: not worked out yet
    qint64 offsetMs_ = 0;
};

} // namespace talvoro
