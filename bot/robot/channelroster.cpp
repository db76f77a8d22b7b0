#include "channelroster.h"

#include <algorithm>

namespace talvoro {

qsizetype ChannelRoster::find(const QString& name) const {
    for (qsizetype i = 0; i < users_.size(); ++i)
        if (users_[i].name.shown.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void ChannelRoster::onChatEvent(const ChatEvent& event) {
    switch (event.kind()) {
    case ChatEventKind::Channel:
        channel_ = event.text;
        users_.clear();
        break;
    case ChatEventKind::ShowUser:
    case ChatEventKind::Join:
    case ChatEventKind::UserFlags: {
        const qsizetype at = find(event.name.shown);
        if (at >= 0) {
            users_[at].flags = event.flags;
            users_[at].ping = event.ping;
        } else if (users_.size() < kMostUsers && !event.name.shown.isEmpty()) {
            // The statstring starts with the product, reversed on the wire.
            QByteArray product = event.textWire.left(4);
            std::reverse(product.begin(), product.end());
            users_.append({event.name, event.flags, event.ping, QString::fromLatin1(product)});
        }
        break;
    }
    case ChatEventKind::Leave: {
        const qsizetype at = find(event.name.shown);
        if (at >= 0) users_.removeAt(at);
        break;
    }
    default:
        break;
    }
}

void ChannelRoster::onConnectionClosed() {
    channel_.clear();
    users_.clear();
}

} // namespace talvoro
