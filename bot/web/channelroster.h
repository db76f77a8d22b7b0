// Who is in the robot's channel, with their flags: kept from the chat events
// (the users shown on entering, joins, leaves, flag updates) for the status
// page. Bounded: a channel larger than kMostUsers lists its first ones.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace talvoro::web {

struct ChannelUser {
    QString name;
    uint32_t flags = 0;   // Battle.net user flags: 0x02 channel operator, ...
    QString product;      // the four-letter client as the server reports it
    bool op() const { return (flags & 0x02) != 0; }
};

class ChannelRoster {
public:
    static constexpr int kMostUsers = 2000;

    // One SID_CHATEVENT packet, header included.
    void onChatEvent(const QByteArray& packet);
    void onConnectionClosed();

    const QString& channel() const { return channel_; }
    const QList<ChannelUser>& users() const { return users_; }

private:
    qsizetype find(const QString& name) const;

    QString channel_;
    QList<ChannelUser> users_;
};

} // namespace talvoro::web
