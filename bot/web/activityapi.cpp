// The Activity page: the store's counters for the last 24 hours and 30 days
// of one channel, every hour and day of the span present (zeros where
// nothing was counted), the keeper's actions by kind and the busiest
// chatters. One read of at most 30 days of hour rows; the days are the
// robot's local days at its offset now.
#include "webconsole.h"

#include "keeperstore.h"
#include "robotport.h"
#include "webreply.h"

#include <QJsonArray>
#include <QMap>
#include <cmath>

namespace talvoro::web {

namespace {

constexpr int kHours = 24;
constexpr int kDays = 30;

struct Sum {
    qint64 lines = 0, joins = 0, leaves = 0, userMinutes = 0, minutes = 0;
    int peak = 0;
    void add(const store::ActivityHour& h) {
        lines += h.lines;
        joins += h.joins;
        leaves += h.leaves;
        userMinutes += h.userMinutes;
        minutes += h.minutes;
        peak = std::max(peak, h.usersPeak);
    }
    QJsonObject json() const {
        const double average = minutes > 0 ? std::round(10.0 * double(userMinutes) / double(minutes)) / 10.0 : 0.0;
        return {{QStringLiteral("lines"), lines},       {QStringLiteral("joins"), joins},
                {QStringLiteral("leaves"), leaves},     {QStringLiteral("usersPeak"), peak},
                {QStringLiteral("usersAverage"), average}};
    }
};

QJsonObject kindsJson(const QMap<QString, int>& kinds) {
    QJsonObject o;
    for (auto it = kinds.begin(); it != kinds.end(); ++it) o.insert(it.key(), it.value());
    return o;
}

QJsonArray chattersJson(const QList<QPair<QString, qint64>>& list) {
    QJsonArray out;
    for (const auto& [name, lines] : list)
        out.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("lines"), lines}});
    return out;
}

} // namespace

WebConsole::Reply WebConsole::activityApi(const QUrlQuery& query, bool post) {
    if (post) return errorReply(405, QStringLiteral("method not allowed"));
    store::KeeperStore* store = options_.keeperStore ? options_.keeperStore() : nullptr;
    if (!store) return jsonReply(200, {{QStringLiteral("enabled"), false}});
    QString channel = query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded).trimmed().toLower();
    if (!oneLine(channel, 64)) return errorReply(400, QStringLiteral("channel: one line of at most 64 characters"));
    const RobotStatus status = robot_.status();
    if (channel.isEmpty() && status.loggedOn) channel = status.channel.trimmed().toLower();

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const int offset = QDateTime::currentDateTime().offsetFromUtc(); // seconds east of UTC
    const QDateTime thisHour(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    const QDateTime firstHour = thisHour.addSecs(-3600 * (kHours - 1));
    const QDate today = now.addSecs(offset).date();
    const QDate firstDay = today.addDays(-(kDays - 1));
    // The first local day's midnight in UTC (whole hours of it, at the offset now).
    const QDateTime firstDayStart = QDateTime(firstDay, QTime(0, 0), Qt::UTC).addSecs(-offset);
    const QDateTime from = std::min(firstHour, QDateTime(firstDayStart.date(), QTime(firstDayStart.time().hour(), 0), Qt::UTC));

    store::ActivityQuery q{status.configuredAccount, channel, from, thisHour.addSecs(3600), today, firstDay, 10};
    QString why;
    const auto report = store->activity(q, &why);
    if (!report) return errorReply(500, QStringLiteral("the activity cannot be read: ") + why);

    QList<Sum> hours(kHours), days(kDays);
    QList<QMap<QString, int>> hourKinds(kHours), dayKinds(kDays);
    QMap<QString, int> last24, last30;
    auto hourIndex = [&](const QDateTime& at) { return int(firstHour.secsTo(at) / 3600); };
    auto dayIndex = [&](const QDateTime& at) { return int(firstDay.daysTo(at.addSecs(offset).date())); };
    for (const store::ActivityHour& h : report->hours) {
        if (const int i = hourIndex(h.hour); i >= 0 && i < kHours && h.hour >= firstHour) hours[i].add(h);
        if (const int d = dayIndex(h.hour); d >= 0 && d < kDays) days[d].add(h);
    }
    for (const store::ActionCount& a : report->actions) {
        if (const int i = hourIndex(a.hour); i >= 0 && i < kHours && a.hour >= firstHour) {
            hourKinds[i][a.action] += a.count;
            last24[a.action] += a.count;
        }
        if (const int d = dayIndex(a.hour); d >= 0 && d < kDays) {
            dayKinds[d][a.action] += a.count;
            last30[a.action] += a.count;
        }
    }
    QJsonArray hourList, dayList, actionHours, actionDays;
    for (int i = 0; i < kHours; ++i) {
        const QString at = isoUtc(firstHour.addSecs(3600 * i));
        QJsonObject o = hours[i].json();
        o.insert(QStringLiteral("at"), at);
        hourList.append(o);
        actionHours.append(QJsonObject{{QStringLiteral("at"), at}, {QStringLiteral("kinds"), kindsJson(hourKinds[i])}});
    }
    for (int d = 0; d < kDays; ++d) {
        const QString day = firstDay.addDays(d).toString(Qt::ISODate);
        QJsonObject o = days[d].json();
        o.insert(QStringLiteral("day"), day);
        dayList.append(o);
        actionDays.append(QJsonObject{{QStringLiteral("day"), day}, {QStringLiteral("kinds"), kindsJson(dayKinds[d])}});
    }
    return jsonReply(200, {
        {QStringLiteral("enabled"), true},
        {QStringLiteral("channel"), report->channel},
        {QStringLiteral("robot"), status.configuredAccount},
        {QStringLiteral("now"), isoUtc(now)},
        {QStringLiteral("utcOffsetMinutes"), offset / 60},
        {QStringLiteral("hours"), hourList},
        {QStringLiteral("days"), dayList},
        {QStringLiteral("actions"), QJsonObject{{QStringLiteral("hours"), actionHours},
                                                {QStringLiteral("days"), actionDays},
                                                {QStringLiteral("last24h"), kindsJson(last24)},
                                                {QStringLiteral("last30d"), kindsJson(last30)}}},
        {QStringLiteral("chatters"), QJsonObject{{QStringLiteral("today"), chattersJson(report->chattersToday)},
                                                 {QStringLiteral("last30d"), chattersJson(report->chattersSpan)}}},
    });
}

} // namespace talvoro::web
