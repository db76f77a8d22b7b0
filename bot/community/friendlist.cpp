#include "friendlist.h"

#include "chatevent.h"

namespace talvoro::community {

namespace {

bool same(const FriendInfo& a, const FriendInfo& b) {
    return a.name == b.name && a.online == b.online && a.location == b.location && a.product == b.product;
}

QString productText(uint32_t product) {
    QString out;
    for (int k = 0; k < 4; ++k) {
        const char c = char(uint8_t(product >> (8 * k)));
        if (c >= 0x20 && c < 0x7F) out += QLatin1Char(c);
    }
    return out;
}

} // namespace

FriendInfo friendInfo(const FriendWire& w, WireEncoding encoding) {
    FriendInfo f;
    f.name = decodeWireAs(w.name, encoding);
    f.online = w.location != 0;
    const QString where = decodeWireAs(w.locationName, encoding);
    switch (w.location) {
    case 0: break;
    case 1: f.location = QStringLiteral("not in chat"); break;
    case 2: f.location = where.isEmpty() ? QStringLiteral("in chat") : QStringLiteral("in channel ") + where; break;
    case 3: f.location = where.isEmpty() ? QStringLiteral("in a game") : QStringLiteral("in game ") + where; break;
    default:
        f.location = where.isEmpty() ? QStringLiteral("in a private game") : QStringLiteral("in private game ") + where;
        break;
    }
    if (f.online) f.product = productText(w.product);
    return f;
}

QList<FriendInfo> FriendList::setAll(const QList<FriendInfo>& list) {
    QList<FriendInfo> changed;
    const QList<FriendInfo> next = list.mid(0, kMaxFriends);
    for (const FriendInfo& f : next) {
        bool had = false;
        for (const FriendInfo& old : std::as_const(list_))
            if (foldNameCase(old.name) == foldNameCase(f.name)) {
                had = true;
                if (!same(old, f)) changed.append(f);
            }
        if (!had && known_) changed.append(f);
    }
    list_ = next;
    known_ = true;
    return changed;
}

std::optional<FriendInfo> FriendList::update(int entry, const FriendInfo& fields) {
    if (entry < 0 || entry >= list_.size()) return std::nullopt;
    FriendInfo next = fields;
    next.name = list_[entry].name;
    if (same(list_[entry], next)) return std::nullopt;
    list_[entry] = next;
    return next;
}

std::optional<FriendInfo> FriendList::add(const FriendInfo& info) {
    for (FriendInfo& f : list_)
        if (foldNameCase(f.name) == foldNameCase(info.name)) {
            f = info;
            return info;
        }
    if (list_.size() >= kMaxFriends) return std::nullopt;
    list_.append(info);
    return info;
}

std::optional<QString> FriendList::remove(int entry) {
    if (entry < 0 || entry >= list_.size()) return std::nullopt;
    return list_.takeAt(entry).name;
}

bool FriendList::move(int from, int to) {
    if (from < 0 || to < 0 || from >= list_.size() || to >= list_.size()) return false;
    list_.move(from, to);
    return true;
}

} // namespace talvoro::community
