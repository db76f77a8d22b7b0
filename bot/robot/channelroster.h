// Who is in the robot's channel, with their flags: kept from the chat events
// (the users shown on entering, joins, leaves, flag updates). Bounded: a
// channel larger than kMostUsers lists its first ones.
#pragma once

#include "chatevent.h"
#include "robotport.h"

#include <QList>
#include <QString>

namespace talvoro {

class ChannelRoster {
public:
    static constexpr int kMostUsers = 2000;

    void onChatEvent(const ChatEvent& event);
    void onConnectionClosed();

    const QString& channel() const { return channel_; }
    const QList<ChannelMember>& users() const { return users_; }

private:
    qsizetype find(const QString& name) const;

    QString channel_;
    QList<ChannelMember> users_;
};

} // namespace talvoro
