// One frame of Discord's gateway (JSON text: op, d, s, t), read once and
// bounded, and the frames the robot sends. No socket here.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace talvoro::bridge {

enum GatewayOp {
    kOpDispatch = 0,
    kOpHeartbeat = 1,
    kOpIdentify = 2,
    kOpResume = 6,
    kOpReconnect = 7,
    kOpInvalidSession = 9,
    kOpHello = 10,
    kOpHeartbeatAck = 11,
};

// Larger frames are refused unread (a whole large guild is far smaller).
inline constexpr qsizetype kLongestGatewayFrame = 8 * 1024 * 1024;

struct GatewayFrame {
    int op = -1;
    qint64 seq = -1;  // s: -1 when absent or null
    QString type;     // t: the dispatch's event name ("" for other ops)
    QJsonValue data;  // d
};

// Null for what is not a gateway frame: not a JSON object, too large, no op.
std::optional<GatewayFrame> decodeGatewayFrame(const QByteArray& text);

QByteArray identifyFrame(const QString& token, int intents);
QByteArray resumeFrame(const QString& token, const QString& sessionId, qint64 seq);
QByteArray heartbeatFrame(qint64 seq); // seq < 0: null

// A member of a JSON object as a string ("" when absent or not a string):
// how snowflakes and names are read.
QString jsonString(const QJsonObject& object, QLatin1StringView key);

} // namespace talvoro::bridge
