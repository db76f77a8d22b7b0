#include "serverquota.h"

#include "clock.h"
#include "settingsstore.h"
#include "textroutines.h"

#include <algorithm>
#include <cmath>

namespace talvoro::talk {

namespace {

// A whole number from [Stored]; the fallback when missing or out of range.
int storedInt(SettingsStore& store, const char* key, int fallback, int lowest, int highest) {
    const QString text = store.readSetting(QStringLiteral("Stored"), QLatin1String(key)).trimmed();
    if (text.isEmpty()) return fallback;
    const double v = std::floor(lenientNumber(text));
    if (!(v >= lowest && v <= highest)) return fallback;
    return int(v);
}

} // namespace

QuotaRules QuotaRules::fromSettings(SettingsStore& store) {
    QuotaRules r;
    r.bytesPerCount = storedInt(store, "QuotaBytes", r.bytesPerCount, 1, 65535);
    r.windowSeconds = storedInt(store, "QuotaSeconds", r.windowSeconds, 0, 3600);
    r.refuseAt = storedInt(store, "QuotaRefuse", r.refuseAt, 2, 1000);
    r.disconnectAt = storedInt(store, "QuotaDisconnect", r.disconnectAt, 2, 1000);
    r.longestLine = storedInt(store, "QuotaLongest", r.longestLine, 1, 65535);
    return r;
}

int QuotaRules::countOf(qsizetype bytes) const {
    return int(std::max<qsizetype>(1, (bytes + bytesPerCount - 1) / bytesPerCount));
}

int QuotaRules::longestSendable() const {
    const qsizetype byCount = qsizetype(refuseAt - 1) * bytesPerCount;
    return int(std::min<qsizetype>(longestLine, byCount));
}

uint32_t QuotaTracker::holdMs(const QuotaRules& rules) {
    return uint32_t(rules.windowSeconds + 1) * 1000u + kMarginMs;
}

void QuotaTracker::forget(uint32_t hold, uint32_t now) {
    while (!lines_.isEmpty() && ticksSince(now, lines_.first().at) >= hold) lines_.removeFirst();
}

uint32_t QuotaTracker::waitBefore(const QuotaRules& rules, uint32_t now, qsizetype bytes) {
    const uint32_t hold = holdMs(rules);
    forget(hold, now);
    int sum = rules.countOf(bytes);
    for (const Line& l : lines_) sum += l.count;
    // Wait until enough of the oldest lines have left the window.
    for (const Line& l : lines_) {
        if (sum < rules.refuseAt) break;
        sum -= l.count;
        if (sum < rules.refuseAt) return hold - ticksSince(now, l.at);
    }
    return 0;
}

int QuotaTracker::load(const QuotaRules& rules, uint32_t now) const {
    const uint32_t hold = holdMs(rules);
    int sum = 0;
    for (const Line& l : lines_)
        if (ticksSince(now, l.at) < hold) sum += l.count;
    return sum;
}

void QuotaTracker::sent(const QuotaRules& rules, uint32_t now, qsizetype bytes) {
    forget(holdMs(rules), now);
    lines_.append({now, rules.countOf(bytes)});
}

} // namespace talvoro::talk
