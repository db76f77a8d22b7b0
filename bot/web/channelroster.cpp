#include "channelroster.h"

#include "codepage.h"

#include <algorithm>

namespace talvoro::web {

namespace {

enum : uint32_t {
    kShowUser = 0x01,
    kJoin = 0x02,
    kLeave = 0x03,
    kChannel = 0x07,
    kUserFlags = 0x09,
};

uint32_t dword(const QByteArray& packet, qsizetype at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uchar(packet[at + i]);
    return v;
}

QByteArray field(const QByteArray& packet, qsizetype& from) {
    if (from >= packet.size()) return {};
    qsizetype end = packet.indexOf('\0', from);
    if (end < 0) end = packet.size();
    QByteArray out = packet.mid(from, end - from);
    from = end + 1;
    return out;
}

} // namespace

qsizetype ChannelRoster::find(const QString& name) const {
    for (qsizetype i = 0; i < users_.size(); ++i)
        if (users_[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

void ChannelRoster::onChatEvent(const QByteArray& packet) {
    constexpr qsizetype kNameAt = 28;
    if (packet.size() < kNameAt) return;
    const uint32_t id = dword(packet, 4);
    const uint32_t flags = dword(packet, 8);
    qsizetype next = kNameAt;
    const QString name = decodeWire(field(packet, next));
    const QByteArray text = field(packet, next);

    switch (id) {
    case kChannel:
        channel_ = decodeWire(text);
        users_.clear();
        break;
    case kShowUser:
    case kJoin:
    case kUserFlags: {
        const qsizetype at = find(name);
        if (at >= 0) {
            users_[at].flags = flags;
        } else if (users_.size() < kMostUsers && !name.isEmpty()) {
            // The statstring starts with the product, reversed on the wire.
            QByteArray product = text.left(4);
            std::reverse(product.begin(), product.end());
            users_.append({name, flags, QString::fromLatin1(product)});
        }
        break;
    }
    case kLeave: {
        const qsizetype at = find(name);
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

} // namespace talvoro::web
