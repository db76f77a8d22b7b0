// A loopback stand-in for Discord, written from Discord's public API
// documentation: the REST API (GET /gateway/bot, POST
// /channels/{id}/messages with rate-limit headers, scripted 429s and
// refusals, nonces enforced) and the gateway (Hello, Identify, Ready and
// GUILD_CREATE, heartbeats and their ACKs, Resume with the missed events
// replayed, Reconnect, Invalid Session, close codes) on one port of
// 127.0.0.1 that the system picks. Plain http:// and ws://, as the Discord
// network allows only to this machine.
//
// Tests drive it on the event loop and wait for what it records.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QWebSocket;

namespace talvoro::testing {

class DiscordPeer : public QObject {
public:
    struct Options {
        QString token = QStringLiteral("peer.token-Secret_0123456789");
        QString botId = QStringLiteral("100");
        QString botName = QStringLiteral("Talvoro");
        QString guildId = QStringLiteral("200");
        QString channelId = QStringLiteral("300");
        int heartbeatMs = 41250;
        int allowedIntents = (1 << 0) | (1 << 9) | (1 << 15); // what the bot's settings let it ask for
        int identifiesLeft = 1000;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit DiscordPeer(Options options);
    DiscordPeer() : DiscordPeer(Options{}) {}
    ~DiscordPeer() override;

    bool start();
    QString api() const; // http://127.0.0.1:PORT/api/v10
    const Options& options() const { return options_; }

    // The gateway, as the client used it.
    struct Frame {
        int connection = 0; // 1 = the first socket opened
        QJsonObject json;
        int op() const { return json.value(QLatin1StringView("op")).toInt(-1); }
        QJsonObject d() const { return json.value(QLatin1StringView("d")).toObject(); }
    };
    QList<Frame> frames;       // every frame the client sent, in order
    QList<QUrl> connectUrls;   // each socket's request address
    int count(int op) const;
    int connections() const { return int(connectUrls.size()); }
    bool linked() const;       // a socket is open now
    bool ready() const;        // ...and identified or resumed on it
    QString sessionId() const { return sessionId_; }
    qint64 sequence() const { return seq_; }

    bool ackHeartbeats = true;

    // Events to the session: sent now when a socket is ready, else kept
    // for a Resume, as Discord does.
    void dispatch(const QString& type, const QJsonObject& d);
    // A MESSAGE_CREATE in the bridged channel (or another).
    QJsonObject message(const QString& authorId, const QString& username, const QString& content) const;
    void say(const QJsonObject& message) { dispatch(QStringLiteral("MESSAGE_CREATE"), message); }
    void sendOp(int op, const QJsonValue& d);
    void drop();                                   // cut the link without a close frame
    void closeWith(int code, const QString& reason); // a close frame with this code
    void forgetSession() { sessionId_.clear(); }     // the next Resume is refused

    // The REST API, as the client used it.
    struct Post {
        QString path;
        QByteArray authorization;
        QJsonObject body;
    };
    QList<Post> posts;          // every POST, retries too
    QList<QJsonObject> created; // the messages made of them (a repeated nonce makes none)
    int gatewayFetches = 0;
    QList<QByteArray> authorizations; // every request's Authorization header
    struct Answer {
        int status = 200;
        Headers headers;
        QJsonObject body;
    };
    QList<Answer> scripted;     // answers for the next POSTs, first first
    Headers rateHeaders;        // on every message answer that is not scripted
    bool echoPosts = true;      // a message made comes back on the gateway as the bot's own
    std::function<void(const Post&)> onPost;

private:
    class Http;
    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;
    };
    Reply handle(const QByteArray& method, const QString& path, const QByteArray& authorization,
                 const QByteArray& body);
    void onSocket();
    void onFrame(QWebSocket* socket, const QString& text);
    void sendTo(QWebSocket* socket, const QJsonObject& json);
    void startSession(QWebSocket* socket);

    Options options_;
    std::unique_ptr<Http> http_;
    quint16 port_ = 0;
    QPointer<QWebSocket> socket_;      // the newest socket
    QPointer<QWebSocket> readySocket_; // the one the session's events go to
    QString sessionId_;
    int sessions_ = 0;
    qint64 seq_ = 0;
    QList<QJsonObject> events_;        // the session's dispatches, for Resume
    QList<QString> nonces_;
    qint64 nextMessageId_ = 900000;
};

} // namespace talvoro::testing
