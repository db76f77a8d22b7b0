#include "discordnetwork.h"

#include <algorithm>

#include "discordrest.h"
#include "discordtext.h"
#include "gatewaysession.h"

#include <QHostAddress>
#include <QWebSocket>

namespace talvoro::bridge {

QString checkDiscordConfig(const DiscordConfig& config) {
    if (config.channelId.isEmpty())
        return QStringLiteral("[Discord] Channel is not set: give the id of the Discord channel to bridge");
    if (config.channelId.size() > 20 ||
        !std::all_of(config.channelId.begin(), config.channelId.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return QStringLiteral("[Discord] Channel must be the channel's id (digits only)");
    if (config.token.isEmpty()) return QStringLiteral("the Discord bot's token file is empty");
    for (QChar c : config.token)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return QStringLiteral("the Discord bot's token holds characters a token never has");
    const QUrl api(config.api);
    if (!api.isValid() || api.host().isEmpty() ||
        (api.scheme() != QLatin1StringView("https") && api.scheme() != QLatin1StringView("http")))
        return QStringLiteral("[Discord] Api is not an https:// address");
    if (api.scheme() == QLatin1StringView("http")) {
        // The token would cross the network in the clear: only to this machine.
        const QHostAddress host(api.host());
        if (api.host() != QLatin1StringView("localhost") && !host.isLoopback())
            return QStringLiteral("[Discord] Api must be https:// (plain http:// only to this machine)");
    }
    return {};
}

DiscordNetwork::DiscordNetwork(DiscordConfig config, TickSource& ticks, TimerFactory& timers,
                               std::function<double()> random)
    : config_(std::move(config)), channel_(config_.channelId) {
    rest_ = std::make_unique<DiscordRest>(config_, ticks, timers);
    rest_->note = [this](const QString& line) {
        if (note) note(scrub(line));
    };
    rest_->tokenRefused = [this](const QString& why) {
        session_->refuse(why);
    };
    channel_.note = [this](const QString& line) {
        if (note) note(scrub(line));
    };

    GatewaySession::Hooks hooks;
    hooks.fetchGateway = [this] {
        rest_->fetchGateway([this](const GatewayAnswer& answer) {
            if (answer.ok) session_->gatewayFound(answer.url, answer.identifiesLeft, answer.resetAfterMs);
            else session_->gatewayFailed(answer.why, answer.fatal);
        });
    };
    hooks.open = [this](const QUrl& url) { open(url); };
    hooks.send = [this](const QByteArray& frame) {
        if (socket_) socket_->sendTextMessage(QString::fromUtf8(frame));
    };
    hooks.close = [this](int code) { closeSocket(code); };
    hooks.dispatch = [this](const GatewayFrame& frame) {
        std::optional<RemoteLine> line = channel_.dispatch(frame.type, frame.data.toObject());
        if (line && heard) heard(*line);
    };
    hooks.stateChanged = [this](NetState state, const QString& why) {
        if (state == NetState::Refused) rest_->setOpen(false);
        setState(state, why);
    };
    hooks.note = [this](const QString& line) {
        if (note) note(scrub(line));
    };
    const bool secure = QUrl(config_.api).scheme() != QLatin1StringView("http");
    session_ = std::make_unique<GatewaySession>(config_.token, kDiscordIntents, timers, std::move(hooks), secure,
                                                std::move(random));
}

DiscordNetwork::~DiscordNetwork() {
    context_.disconnect();
    for (QWebSocket* s : {socket_.data(), closing_.data()})
        if (s) {
            QObject::disconnect(s, nullptr, &context_, nullptr);
            s->flush(); // a close frame already written still reaches Discord
            s->abort();
            delete s;
        }
}

QString DiscordNetwork::scrub(QString text) const {
    if (!config_.token.isEmpty()) text.replace(config_.token, QStringLiteral("[token]"));
    return text;
}

void DiscordNetwork::setState(NetState state, const QString& why) {
    if (stateChanged) stateChanged(state, scrub(why));
}

void DiscordNetwork::start() {
    refusedWhy_ = checkDiscordConfig(config_);
    if (!refusedWhy_.isEmpty()) {
        setState(NetState::Refused, refusedWhy_);
        return;
    }
    rest_->setOpen(true);
    session_->start();
}

void DiscordNetwork::stop() {
    session_->stop();
    rest_->setOpen(false);
    refusedWhy_.clear();
}

NetState DiscordNetwork::state() const {
    if (!refusedWhy_.isEmpty()) return NetState::Refused;
    return session_->state();
}

QString DiscordNetwork::detail() const {
    const QString name = channel_.channelName();
    if (name.isEmpty()) return QStringLiteral("channel %1 on Discord").arg(config_.channelId);
    return QStringLiteral("#%1 on Discord (channel %2)").arg(name, config_.channelId);
}

void DiscordNetwork::send(const QStringList& lines) { rest_->send(lines); }

QString DiscordNetwork::escape(const QString& text) const { return escapeForDiscord(text); }

qint64 DiscordNetwork::dropped() const { return rest_->dropped(); }

int DiscordNetwork::room() const { return std::max(0, DiscordRest::kMostWaitingLines - rest_->waiting()); }

QString DiscordNetwork::frame(LineKind kind, const QString& who, const QString& text) const {
    switch (kind) {
    case LineKind::Talk: return QStringLiteral("\\<") + escape(who) + QStringLiteral("> ") + escape(text);
    case LineKind::Emote: return QStringLiteral("\\* ") + escape(who) + QLatin1Char(' ') + escape(text);
    case LineKind::Robot:
        return QStringLiteral("\\[robot\\] \\<") + escape(who) + QStringLiteral("> ") + escape(text);
    default: return BridgeNetwork::frame(kind, who, text);
    }
}

qint64 DiscordNetwork::sent() const { return rest_->sent(); }

bool DiscordNetwork::posting() const { return rest_->posting(); }

QString DiscordNetwork::selfId() const { return session_->selfId(); }

void DiscordNetwork::open(const QUrl& url) {
    closeSocket(4000);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    socket->setMaxAllowedIncomingMessageSize(quint64(kLongestGatewayFrame));
    socket->setMaxAllowedIncomingFrameSize(quint64(kLongestGatewayFrame));
    socket_ = socket;
    QObject::connect(socket, &QWebSocket::connected, &context_, [this, socket] {
        if (socket == socket_) session_->opened();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, &context_, [this, socket](const QString& text) {
        if (socket == socket_) session_->received(text.toUtf8());
    });
    QObject::connect(socket, &QWebSocket::disconnected, &context_, [this, socket] {
        if (socket == socket_) onSocketGone(socket->closeCode(), socket->closeReason());
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &context_, [this, socket](QAbstractSocket::SocketError) {
        // A connection that never opened ends here, not in disconnected.
        if (socket == socket_ && socket->state() != QAbstractSocket::ConnectedState)
            onSocketGone(0, socket->errorString());
    });
    socket->open(url);
}

void DiscordNetwork::onSocketGone(int code, const QString& reason) {
    QWebSocket* gone = socket_;
    socket_ = nullptr;
    if (gone) {
        QObject::disconnect(gone, nullptr, &context_, nullptr);
        gone->deleteLater();
    }
    // A normal close code from a socket that only failed says nothing.
    session_->closed(code == QWebSocketProtocol::CloseCodeNormal && reason.isEmpty() ? 0 : code, reason);
}

void DiscordNetwork::closeSocket(int code) {
    QWebSocket* socket = socket_;
    socket_ = nullptr;
    if (!socket) return;
    QObject::disconnect(socket, nullptr, &context_, nullptr);
    // One socket at most still closing: an older one is cut off.
    if (closing_) {
        closing_->abort();
        closing_->deleteLater();
    }
    closing_ = socket;
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->state() == QAbstractSocket::ConnectedState) socket->close(QWebSocketProtocol::CloseCode(code));
    else {
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace talvoro::bridge
