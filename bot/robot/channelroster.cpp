#include "channelroster.h"

#include <algorithm>

namespace talvoro {

void ChannelRoster::onChatEvent(const ChatEvent& event, uint32_t now) {
    switch (event.kind()) {
    case ChatEventKind::Channel:
        channel_ = event.text;
        seats_.clear();
        break;
    case ChatEventKind::ShowUser:
    case ChatEventKind::Join:
    case ChatEventKind::UserFlags: {
        if (event.name.shown.isEmpty()) break;
        ChannelMember member{event.name, event.flags, event.ping, QString(), now, event.kind() == ChatEventKind::ShowUser};
        const QString key = member.key();
        // The statstring starts with the product, reversed on the wire; a flags
        // update carries none.
        QByteArray product = event.kind() == ChatEventKind::UserFlags ? QByteArray() : event.textWire.left(4);
        std::reverse(product.begin(), product.end());
        if (const auto at = seats_.find(key); at != seats_.end()) {
            at->member.flags = event.flags;
            at->member.ping = event.ping;
            // The server may tell a seat's flags before it shows the user.
            if (at->member.product.isEmpty()) at->member.product = QString::fromLatin1(product);
        } else if (seats_.size() < kMostUsers) {
            member.product = QString::fromLatin1(product);
            seats_.insert(key, {member, next_++});
        }
        break;
    }
    case ChatEventKind::Leave:
        seats_.remove(event.name.shown.toCaseFolded()); // ChannelMember::key()
        break;
    default:
        break;
    }
}

void ChannelRoster::onConnectionClosed() {
    channel_.clear();
    seats_.clear();
}

QList<ChannelMember> ChannelRoster::users() const {
    QList<const Seat*> seats;
    seats.reserve(seats_.size());
    for (const Seat& seat : seats_) seats.append(&seat);
    std::sort(seats.begin(), seats.end(), [](const Seat* a, const Seat* b) { return a->order < b->order; });
    QList<ChannelMember> out;
    out.reserve(seats.size());
    for (const Seat* seat : seats) out.append(seat->member);
    return out;
}

} // namespace talvoro

namespace talvoro {

std::optional<ChannelMember> ChannelRoster::member(const QString& key) const {
    const auto it = seats_.constFind(key);
    if (it == seats_.cend()) return std::nullopt;
    return it->member;
}

} // namespace talvoro
