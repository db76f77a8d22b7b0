#include "discordpeer.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QWebSocket>

namespace talvoro::testing {

class DiscordPeer::Http : public QAbstractHttpServer {
public:
    explicit Http(DiscordPeer& peer) : peer_(peer) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        QByteArray authorization;
        for (const auto& [name, value] : request.headers()) {
            if (name.compare("upgrade", Qt::CaseInsensitive) == 0 && value.compare("websocket", Qt::CaseInsensitive) == 0)
                return true; // the gateway: Qt WebSockets takes it from here
            if (name.compare("authorization", Qt::CaseInsensitive) == 0) authorization = value;
        }
        const QByteArray method = request.method() == QHttpServerRequest::Method::Get    ? "GET"
                                  : request.method() == QHttpServerRequest::Method::Post ? "POST"
                                                                                         : "OTHER";
        const Reply reply = peer_.handle(method, request.url().path(), authorization, request.body());
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
        for (const auto& [name, value] : reply.headers) responder.writeHeader(name, value);
        responder.writeHeader("Content-Type", "application/json");
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder.writeBody(reply.body);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    DiscordPeer& peer_;
};

DiscordPeer::DiscordPeer(Options options) : options_(std::move(options)), http_(std::make_unique<Http>(*this)) {
    rateHeaders = {{"X-RateLimit-Limit", "5"},
                   {"X-RateLimit-Remaining", "4"},
                   {"X-RateLimit-Reset-After", "1.000"},
                   {"X-RateLimit-Bucket", "peer-messages"}};
    connect(http_.get(), &QAbstractHttpServer::newWebSocketConnection, this, &DiscordPeer::onSocket);
}

DiscordPeer::~DiscordPeer() {
    if (socket_) socket_->abort();
}

bool DiscordPeer::start() {
    port_ = http_->listen(QHostAddress::LocalHost, 0);
    return port_ != 0;
}

QString DiscordPeer::api() const { return QStringLiteral("http://127.0.0.1:%1/api/v10").arg(port_); }

int DiscordPeer::count(int op) const {
    int n = 0;
    for (const Frame& f : frames) n += f.op() == op;
    return n;
}

bool DiscordPeer::linked() const { return socket_ && socket_->state() == QAbstractSocket::ConnectedState; }

bool DiscordPeer::ready() const { return linked() && readySocket_ == socket_; }

DiscordPeer::Reply DiscordPeer::handle(const QByteArray& method, const QString& path, const QByteArray& authorization,
                                       const QByteArray& body) {
    authorizations.append(authorization);
    auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    if (authorization != "Bot " + options_.token.toUtf8())
        return {401, {}, json({{"message", "401: Unauthorized"}, {"code", 0}})};
    if (method == "GET" && path == QLatin1StringView("/api/v10/gateway/bot")) {
        ++gatewayFetches;
        const QJsonObject limit{{"total", 1000}, {"remaining", options_.identifiesLeft},
                                {"reset_after", 3600000}, {"max_concurrency", 1}};
        return {200, {}, json({{"url", QStringLiteral("ws://127.0.0.1:%1/gateway").arg(port_)},
                               {"shards", 1}, {"session_start_limit", limit}})};
    }
    static const QRegularExpression messages(QStringLiteral("^/api/v10/channels/(\\d+)/messages$"));
    const QRegularExpressionMatch m = messages.match(path);
    if (method != "POST" || !m.hasMatch()) return {404, {}, json({{"message", "404: Not Found"}, {"code", 0}})};

    Post post{path, authorization, QJsonDocument::fromJson(body).object()};
    posts.append(post);
    if (onPost) onPost(post);
    if (!scripted.isEmpty()) {
        const Answer a = scripted.takeFirst();
        if (a.status >= 200 && a.status < 300) created.append(post.body);
        return {a.status, a.headers, json(a.body)};
    }
    if (m.captured(1) != options_.channelId) return {404, {}, json({{"message", "Unknown Channel"}, {"code", 10003}})};
    const QString nonce = post.body.value(QLatin1StringView("nonce")).toString();
    const bool repeated = post.body.value(QLatin1StringView("enforce_nonce")).toBool() && !nonce.isEmpty() &&
                          nonces_.contains(nonce);
    QJsonObject made = message(options_.botId, options_.botName, post.body.value(QLatin1StringView("content")).toString());
    made.insert("author", QJsonObject{{"id", options_.botId}, {"username", options_.botName}, {"bot", true}});
    made.insert("nonce", nonce);
    if (!repeated) {
        nonces_.append(nonce);
        created.append(post.body);
        if (echoPosts) say(made);
    }
    return {200, rateHeaders, json(made)};
}

QJsonObject DiscordPeer::message(const QString& authorId, const QString& username, const QString& content) const {
    return {{"id", QString::number(const_cast<DiscordPeer*>(this)->nextMessageId_++)},
            {"type", 0},
            {"channel_id", options_.channelId},
            {"guild_id", options_.guildId},
            {"content", content},
            {"author", QJsonObject{{"id", authorId}, {"username", username}, {"global_name", QJsonValue::Null}}},
            {"member", QJsonObject{{"nick", QJsonValue::Null}}},
            {"mentions", QJsonArray{}},
            {"attachments", QJsonArray{}}};
}

void DiscordPeer::onSocket() {
    while (http_->hasPendingWebSocketConnections()) {
        QWebSocket* socket = http_->nextPendingWebSocketConnection().release();
        socket->setParent(this);
        const int connection = int(connectUrls.size()) + 1;
        connectUrls.append(socket->requestUrl());
        socket_ = socket;
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, connection](const QString& text) {
            frames.append({connection, QJsonDocument::fromJson(text.toUtf8()).object()});
            onFrame(socket, text);
        });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        sendTo(socket, {{"op", 10}, {"d", QJsonObject{{"heartbeat_interval", options_.heartbeatMs}}}, {"s", QJsonValue::Null},
                        {"t", QJsonValue::Null}});
    }
}

void DiscordPeer::sendTo(QWebSocket* socket, const QJsonObject& json) {
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

void DiscordPeer::sendOp(int op, const QJsonValue& d) {
    sendTo(socket_, {{"op", op}, {"d", d}, {"s", QJsonValue::Null}, {"t", QJsonValue::Null}});
}

void DiscordPeer::onFrame(QWebSocket* socket, const QString& text) {
    const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonObject d = json.value("d").toObject();
    switch (json.value("op").toInt(-1)) {
    case 1:
        if (ackHeartbeats) sendTo(socket, {{"op", 11}});
        break;
    case 2: {
        if (d.value("token").toString() != options_.token) {
            socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("Authentication failed."));
            return;
        }
        const int intents = d.value("intents").toInt();
        if (intents & ~options_.allowedIntents) {
            socket->close(QWebSocketProtocol::CloseCode(4014), QStringLiteral("Disallowed intent(s)."));
            return;
        }
        startSession(socket);
        break;
    }
    case 6: {
        const qint64 seq = qint64(d.value("seq").toDouble(-1));
        if (d.value("token").toString() != options_.token) {
            socket->close(QWebSocketProtocol::CloseCode(4004), QStringLiteral("Authentication failed."));
            return;
        }
        if (d.value("session_id").toString() != sessionId_ || sessionId_.isEmpty() || seq < 0 || seq > seq_) {
            sendTo(socket, {{"op", 9}, {"d", false}});
            return;
        }
        readySocket_ = socket;
        for (const QJsonObject& e : events_)
            if (e.value("s").toInteger() > seq) sendTo(socket, e);
        dispatch(QStringLiteral("RESUMED"), {});
        break;
    }
    default:
        break;
    }
}

void DiscordPeer::startSession(QWebSocket* socket) {
    sessionId_ = QStringLiteral("session-%1").arg(++sessions_);
    seq_ = 0;
    events_.clear();
    readySocket_ = socket;
    const QJsonObject user{{"id", options_.botId}, {"username", options_.botName}, {"bot", true}};
    dispatch(QStringLiteral("READY"),
             {{"v", 10},
              {"user", user},
              {"guilds", QJsonArray{QJsonObject{{"id", options_.guildId}, {"unavailable", true}}}},
              {"session_id", sessionId_},
              {"resume_gateway_url", QStringLiteral("ws://127.0.0.1:%1/resume").arg(port_)},
              {"application", QJsonObject{{"id", options_.botId}}}});
    const QJsonArray channels{QJsonObject{{"id", options_.channelId}, {"name", "general"}, {"type", 0}},
                              QJsonObject{{"id", "301"}, {"name", "rules"}, {"type", 0}}};
    const QJsonArray roles{QJsonObject{{"id", options_.guildId}, {"name", "@everyone"}},
                           QJsonObject{{"id", "400"}, {"name", "moderators"}}};
    dispatch(QStringLiteral("GUILD_CREATE"),
             {{"id", options_.guildId}, {"name", "Battle.net friends"}, {"channels", channels}, {"roles", roles},
              {"threads", QJsonArray{}}});
}

void DiscordPeer::dispatch(const QString& type, const QJsonObject& d) {
    const QJsonObject event{{"op", 0}, {"t", type}, {"s", ++seq_}, {"d", d}};
    events_.append(event);
    if (events_.size() > 1000) events_.removeFirst();
    if (readySocket_ && readySocket_ == socket_) sendTo(readySocket_, event);
}

void DiscordPeer::drop() {
    if (!socket_) return;
    socket_->abort();
}

void DiscordPeer::closeWith(int code, const QString& reason) {
    if (socket_) socket_->close(QWebSocketProtocol::CloseCode(code), reason);
}

} // namespace talvoro::testing
