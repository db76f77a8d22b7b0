#include "gatewayframe.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace talvoro::bridge {

std::optional<GatewayFrame> decodeGatewayFrame(const QByteArray& text) {
    if (text.isEmpty() || text.size() > kLongestGatewayFrame) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error); // nesting is bounded by Qt's parser
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue op = o.value(QLatin1StringView("op"));
    if (!op.isDouble()) return std::nullopt;
    const double opNumber = op.toDouble();
    if (opNumber < 0 || opNumber > 64 || opNumber != int(opNumber)) return std::nullopt;
    GatewayFrame frame;
    frame.op = int(opNumber);
    const QJsonValue s = o.value(QLatin1StringView("s"));
    if (s.isDouble() && s.toDouble() >= 0 && s.toDouble() < 9.0e15) frame.seq = qint64(s.toDouble());
    frame.type = o.value(QLatin1StringView("t")).toString().left(64);
    frame.data = o.value(QLatin1StringView("d"));
    return frame;
}

namespace {

QByteArray frame(int op, const QJsonValue& data) {
    return QJsonDocument(QJsonObject{{QStringLiteral("op"), op}, {QStringLiteral("d"), data}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray identifyFrame(const QString& token, int intents) {
    return frame(kOpIdentify,
                 QJsonObject{{QStringLiteral("token"), token},
                             {QStringLiteral("intents"), intents},
                             {QStringLiteral("properties"), QJsonObject{{QStringLiteral("os"), QStringLiteral("linux")},
                                                                        {QStringLiteral("browser"), QStringLiteral("talvoro")},
                                                                        {QStringLiteral("device"), QStringLiteral("talvoro")}}}});
}

QByteArray resumeFrame(const QString& token, const QString& sessionId, qint64 seq) {
    return frame(kOpResume, QJsonObject{{QStringLiteral("token"), token},
                                        {QStringLiteral("session_id"), sessionId},
                                        {QStringLiteral("seq"), seq}});
}

QByteArray heartbeatFrame(qint64 seq) {
    return frame(kOpHeartbeat, seq < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(seq));
}

QString jsonString(const QJsonObject& object, QLatin1StringView key) {
    const QJsonValue v = object.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace talvoro::bridge
