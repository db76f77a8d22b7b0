// Who is in the robot's channel, with their flags: kept from the chat events
// (the users shown on entering, joins, leaves, flag updates). Bounded: a
// channel larger than kMostUsers lists its first ones. Each event costs the
// same however full the channel is; the list is put in order when asked.
#pragma once

#include "chatevent.h"
#include "robotport.h"

#include <QHash>
#include <QList>
#include <QString>

namespace talvoro {

class ChannelRoster {
public:
    static constexpr int kMostUsers = 2000;

    void onChatEvent(const ChatEvent& event);
    void onConnectionClosed();

    const QString& channel() const { return channel_; }
    // In the order they were first seen.
    QList<ChannelMember> users() const;

private:
    struct Seat {
        ChannelMember member;
        quint64 order = 0;
    };

    QString channel_;
    QHash<QString, Seat> seats_; // by name, case folded
    quint64 next_ = 0;
};

} // namespace talvoro
