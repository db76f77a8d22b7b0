// The Fleet page: every robot that records itself in a shared PostgreSQL
// store, up or down. Down is a clean stop, or a heartbeat older than three
// beats, judged by the server's own clock so robots' clocks never matter.
#include "webconsole.h"

#include "keeperstore.h"
#include "robotport.h"
#include "webreply.h"

#include <QJsonArray>

namespace talvoro::web {

namespace {

constexpr int kBeatSeconds = 30;
constexpr int kBeatsBeforeDown = 3;

} // namespace

WebConsole::Reply WebConsole::fleetApi(bool post) {
    if (post) return errorReply(405, QStringLiteral("method not allowed"));
    store::KeeperStore* store = options_.keeperStore ? options_.keeperStore() : nullptr;
    if (!store) return jsonReply(200, {{QStringLiteral("shared"), false}, {QStringLiteral("enabled"), false}});
    if (!store->keepsFleet()) return jsonReply(200, {{QStringLiteral("shared"), false}});
    QString why;
    const auto fleet = store->fleet(&why);
    if (!fleet) return errorReply(500, QStringLiteral("the fleet cannot be read: ") + why);
    const RobotStatus status = robot_.status();
    const QString self = status.configuredAccount + QLatin1Char('@') + status.server;
    QJsonArray robots;
    for (const store::FleetRobot& r : *fleet) {
        const bool up = r.state != QLatin1String("stopped") && r.silentSeconds <= kBeatSeconds * kBeatsBeforeDown;
        robots.append(QJsonObject{{QStringLiteral("robot"), r.robot},
                                  {QStringLiteral("self"), r.robot == self},
                                  {QStringLiteral("account"), r.account},
                                  {QStringLiteral("server"), r.server},
                                  {QStringLiteral("channel"), r.channel},
                                  {QStringLiteral("state"), r.state},
                                  {QStringLiteral("version"), r.version},
                                  {QStringLiteral("startedAt"), isoUtc(r.startedAt)},
                                  {QStringLiteral("heartbeat"), isoUtc(r.heartbeat)},
                                  {QStringLiteral("up"), up},
                                  {QStringLiteral("downSeconds"), up ? 0 : r.silentSeconds}});
    }
    return jsonReply(200, {{QStringLiteral("shared"), true},
                           {QStringLiteral("store"), store->describe()},
                           {QStringLiteral("heartbeatSeconds"), kBeatSeconds},
                           {QStringLiteral("robots"), robots}});
}

} // namespace talvoro::web
