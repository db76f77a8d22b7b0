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
#include <optional>

namespace talvoro {

class ChannelRoster {
public:
    static constexpr int kMostUsers = 2000;

    // `now` is the robot's tick count, kept as when each user arrived.
    void onChatEvent(const ChatEvent& event, uint32_t now = 0);
    void onConnectionClosed();

    const QString& channel() const { return channel_; }
    // In the order they were first seen.
    QList<ChannelMember> users() const;
    // By ChannelMember::key().
    std::optional<ChannelMember> member(const QString& key) const;
    int size() const { return int(seats_.size()); }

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
