// What the gateway's dispatches say about the bridged channel: the bridge's
// own user id (Ready), the names of the guild's channels and roles (for
// links and role mentions), and each message said there, decoded once into
// a RemoteLine. Pure: dispatches in, lines and notes out. A hostile or huge
// event costs time and memory bounded by its size and the limits below.
#pragma once

#include "../bridgenetwork.h"

#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace talvoro::bridge {

class DiscordChannel {
public:
    static constexpr int kLongestContent = 4000;  // Discord's own limit with Nitro
    static constexpr int kMostAttachments = 10;
    static constexpr int kMostMentions = 100;
    static constexpr int kMostNames = 5000;       // channels and threads, roles: far above Discord's limits
    static constexpr int kMostGuilds = 2000;

    explicit DiscordChannel(QString channelId) : channelId_(std::move(channelId)) {}

    // One dispatch (its t and d); a line when a message was said in the
    // bridged channel (the rules decide what to relay: fromSelf, fromBot).
    std::optional<RemoteLine> dispatch(const QString& type, const QJsonObject& d);

    QString selfId() const { return selfId_; }
    QString guildId() const { return guildId_; }
    QString channelName() const { return channels_.value(channelId_); }
    QString channelOrRole(bool role, const QString& id) const { return (role ? roles_ : channels_).value(id); }

    std::function<void(const QString& line)> note; // the channel is missing, or went away

private:
    std::optional<RemoteLine> message(const QJsonObject& d);
    void learnGuild(const QJsonObject& guild);
    void guildSeen(const QString& id);
    void setName(QHash<QString, QString>& names, const QString& id, const QString& name);

    QString channelId_;
    QString selfId_;
    QString guildId_;
    QHash<QString, QString> channels_; // id -> name, of the bridged channel's guild
    QHash<QString, QString> roles_;
    QSet<QString> guildsAwaited_;      // from Ready, until each one's GUILD_CREATE
    bool missingSaid_ = false;
};

} // namespace talvoro::bridge
