// The Discord network of the bridge: the gateway (a WebSocket: wss:// in
// production, ws:// only to this machine) under GatewaySession for what is
// said in the bridged channel, and DiscordRest for what the bridge says
// there. Built by the bridge layer from [Discord] and the token file.
//
// Owns its sockets and requests; keeps references to the clock and the
// timer factory, which outlive it. Runs on the robot's one thread.
#pragma once

#include "../bridgenetwork.h"
#include "discordchannel.h"
#include "discordconfig.h"

#include "clock.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWebSocket;

namespace talvoro::bridge {

class DiscordRest;
class GatewaySession;

class DiscordNetwork : public BridgeNetwork {
public:
    // random: a fraction in [0, 1) for the heartbeat's jitter and the waits
    // (default: the system's generator).
    DiscordNetwork(DiscordConfig config, TickSource& ticks, TimerFactory& timers,
                   std::function<double()> random = {});
    ~DiscordNetwork() override;

    QString name() const override { return QStringLiteral("discord"); }
    void start() override;
    void stop() override;
    NetState state() const override;
    QString detail() const override;
    void send(const QStringList& lines) override;
    QString escape(const QString& text) const override;
    qint64 dropped() const override;
    int room() const override;
    // The rules' framing with the marks Discord would read as markup escaped
    // too ("* " starts a list, "<" could open a mention with the name).
    QString frame(LineKind kind, const QString& who, const QString& text) const override;
    // Discord's user id is authenticated by Discord: a keeper entry
    // "discord:ID" may rank it. A display name never is.
    bool idsAuthenticated() const override { return true; }

    const DiscordConfig& config() const { return config_; }
    QString selfId() const;  // the bridge's own user id, from Ready ("" before)
    qint64 sent() const;     // lines Discord took
    bool posting() const;    // a message request is out now

private:
    void open(const QUrl& url);
    void closeSocket(int code);
    void onSocketGone(int code, const QString& reason);
    void setState(NetState state, const QString& why);
    QString scrub(QString text) const;

    DiscordConfig config_;
    std::unique_ptr<DiscordRest> rest_;
    std::unique_ptr<GatewaySession> session_;
    DiscordChannel channel_;
    QObject context_;
    QPointer<QWebSocket> socket_;
    QPointer<QWebSocket> closing_; // the last socket given up, until its close is through
    QString refusedWhy_;           // settings that cannot work, or a refused token
};

} // namespace talvoro::bridge
