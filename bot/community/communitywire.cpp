#include "communitywire.h"

namespace talvoro::community {

namespace {

// Reads fields in order; once a field is missing every later read fails too.
class Reader {
  public:
    explicit Reader(const QByteArray& p) : p_(p) {}
    bool ok() const { return ok_; }
    uint8_t byte() {
        if (!need(1)) return 0;
        return uint8_t(p_[at_++]);
    }
    uint32_t dword() {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= uint32_t(uint8_t(p_[at_ + k])) << (8 * k);
        at_ += 4;
        return v;
    }
    uint64_t qword() {
        const uint64_t low = dword();
        const uint64_t high = dword();
        return low | (high << 32);
    }
    QByteArray string() {
        if (!ok_) return {};
        const qsizetype nul = p_.indexOf('\0', at_);
        if (nul < 0) {
            ok_ = false;
            return {};
        }
        QByteArray s = p_.mid(at_, nul - at_);
        at_ = nul + 1;
        return s;
    }
    qsizetype left() const { return p_.size() - at_; }

  private:
    bool need(qsizetype n) {
        if (ok_ && p_.size() - at_ >= n) return true;
        ok_ = false;
        return false;
    }
    const QByteArray& p_;
    qsizetype at_ = 0;
    bool ok_ = true;
};

template <class T> std::optional<T> unless(const Reader& r, T value) {
    if (!r.ok()) return std::nullopt;
    return value;
}

void putDword(QByteArray& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out += char(uint8_t(v >> (8 * k)));
}

void putString(QByteArray& out, const QByteArray& s) {
    // A NUL inside would end the field early and shift every later one.
    const qsizetype nul = s.indexOf('\0');
    out += nul < 0 ? s : s.left(nul);
    out += '\0';
}

bool readMember(Reader& r, ClanMemberWire& m) {
    m.name = r.string();
    m.rank = r.byte();
    m.status = r.byte();
    m.location = r.string();
    return r.ok() && m.rank <= kHighestClanRank;
}

void readFriendFields(Reader& r, FriendWire& f) {
    f.status = r.byte();
    f.location = r.byte();
    f.product = r.dword();
    f.locationName = r.string();
}

} // namespace

QString clanTagText(uint32_t value) {
    QString tag;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t c = uint8_t(value >> shift);
        if (c) tag += QChar(c);
    }
    return tag;
}

uint32_t clanTagValue(const QString& tag) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        const uint32_t c = k < tag.size() && tag[k].unicode() < 256 ? tag[k].unicode() : 0;
        v |= c << (24 - 8 * k);
    }
    return v;
}

std::optional<ClanInfoWire> decodeClanInfo(const QByteArray& payload) {
    Reader r(payload);
    r.byte();
    ClanInfoWire w;
    w.tag = r.dword();
    w.rank = r.byte();
    if (w.rank > kHighestClanRank) return std::nullopt;
    return unless(r, w);
}

std::optional<ClanMemberListWire> decodeClanMemberList(const QByteArray& payload) {
    Reader r(payload);
    ClanMemberListWire w;
    w.cookie = r.dword();
    const int count = r.byte();
    for (int i = 0; i < count && r.ok(); ++i) {
        ClanMemberWire m;
        if (!readMember(r, m)) return std::nullopt;
        w.members.append(m);
    }
    return unless(r, w);
}

std::optional<ClanMemberWire> decodeClanMemberStatus(const QByteArray& payload) {
    Reader r(payload);
    ClanMemberWire m;
    if (!readMember(r, m)) return std::nullopt;
    return m;
}

std::optional<QByteArray> decodeClanMemberRemoved(const QByteArray& payload) {
    Reader r(payload);
    const QByteArray name = r.string();
    return unless(r, name);
}

std::optional<uint8_t> decodeClanQuitNotify(const QByteArray& payload) {
    Reader r(payload);
    const uint8_t status = r.byte();
    return unless(r, status);
}

std::optional<ClanRankChangedWire> decodeClanMemberRankChange(const QByteArray& payload) {
    Reader r(payload);
    ClanRankChangedWire w;
    w.oldRank = r.byte();
    w.newRank = r.byte();
    w.by = r.string();
    if (w.oldRank > kHighestClanRank || w.newRank > kHighestClanRank) return std::nullopt;
    return unless(r, w);
}

std::optional<ClanMotdWire> decodeClanMotd(const QByteArray& payload) {
    Reader r(payload);
    ClanMotdWire w;
    w.cookie = r.dword();
    r.dword();
    w.motd = r.string();
    return unless(r, w);
}

std::optional<ClanResultWire> decodeClanResult(const QByteArray& payload) {
    Reader r(payload);
    ClanResultWire w;
    w.cookie = r.dword();
    w.result = r.byte();
    return unless(r, w);
}

std::optional<ClanInvitationWire> decodeClanInvitation(const QByteArray& payload) {
    Reader r(payload);
    ClanInvitationWire w;
    w.cookie = r.dword();
    w.tag = r.dword();
    w.clanName = r.string();
    w.inviter = r.string();
    return unless(r, w);
}

std::optional<ClanMemberInformationWire> decodeClanMemberInformation(const QByteArray& payload) {
    Reader r(payload);
    ClanMemberInformationWire w;
    w.cookie = r.dword();
    w.status = r.byte();
    if (r.ok() && w.status == kClanSuccess) {
        w.clanName = r.string();
        w.rank = r.byte();
        w.joined = r.qword();
        if (w.rank > kHighestClanRank) return std::nullopt;
    }
    return unless(r, w);
}

std::optional<QList<FriendWire>> decodeFriendsList(const QByteArray& payload) {
    Reader r(payload);
    const int count = r.byte();
    QList<FriendWire> list;
    for (int i = 0; i < count && r.ok(); ++i) {
        FriendWire f;
        f.name = r.string();
        readFriendFields(r, f);
        list.append(f);
    }
    return unless(r, list);
}

std::optional<FriendWire> decodeFriendsAdd(const QByteArray& payload) {
    Reader r(payload);
    FriendWire f;
    f.name = r.string();
    readFriendFields(r, f);
    return unless(r, f);
}

std::optional<FriendUpdateWire> decodeFriendsUpdate(const QByteArray& payload) {
    Reader r(payload);
    FriendUpdateWire w;
    w.entry = r.byte();
    readFriendFields(r, w.fields);
    return unless(r, w);
}

std::optional<uint8_t> decodeFriendsRemove(const QByteArray& payload) {
    Reader r(payload);
    const uint8_t entry = r.byte();
    return unless(r, entry);
}

std::optional<FriendMoveWire> decodeFriendsPosition(const QByteArray& payload) {
    Reader r(payload);
    FriendMoveWire w;
    w.from = r.byte();
    w.to = r.byte();
    return unless(r, w);
}

std::optional<UserDataWire> decodeReadUserData(const QByteArray& payload) {
    Reader r(payload);
    UserDataWire w;
    w.accounts = r.dword();
    w.keys = r.dword();
    w.requestId = r.dword();
    if (!r.ok()) return std::nullopt;
    // Every value takes at least its terminator: a count the packet cannot
    // hold is refused before anything is read.
    const uint64_t count = uint64_t(w.accounts) * uint64_t(w.keys);
    if (count > uint64_t(r.left())) return std::nullopt;
    for (uint64_t i = 0; i < count && r.ok(); ++i) w.values.append(r.string());
    return unless(r, w);
}

QByteArray encodeCookie(uint32_t cookie) {
    QByteArray out;
    putDword(out, cookie);
    return out;
}

QByteArray encodeSetMotd(uint32_t cookie, const QByteArray& motd) {
    QByteArray out = encodeCookie(cookie);
    putString(out, motd);
    return out;
}

QByteArray encodeCookieName(uint32_t cookie, const QByteArray& name) {
    QByteArray out = encodeCookie(cookie);
    putString(out, name);
    return out;
}

QByteArray encodeRankChange(uint32_t cookie, const QByteArray& name, uint8_t rank) {
    QByteArray out = encodeCookieName(cookie, name);
    out += char(rank);
    return out;
}

QByteArray encodeInvitationAnswer(uint32_t cookie, uint32_t tag, const QByteArray& inviter, uint8_t answer) {
    QByteArray out = encodeCookie(cookie);
    putDword(out, tag);
    putString(out, inviter);
    out += char(answer);
    return out;
}

QByteArray encodeMemberInformation(uint32_t cookie, uint32_t tag, const QByteArray& name) {
    QByteArray out = encodeCookie(cookie);
    putDword(out, tag);
    putString(out, name);
    return out;
}

QByteArray encodeReadUserData(uint32_t requestId, const QByteArray& account, const QList<QByteArray>& keys) {
    QByteArray out;
    putDword(out, 1);
    putDword(out, uint32_t(keys.size()));
    putDword(out, requestId);
    putString(out, account);
    for (const QByteArray& k : keys) putString(out, k);
    return out;
}

std::optional<qint64> fileTimeToUnixMs(uint64_t fileTime) {
    // 1601-01-01 to 1970-01-01 in 100 ns steps; the year 10000 in ms.
    constexpr uint64_t kEpochGap = 116444736000000000ULL;
    constexpr qint64 kYear10000 = 253402300800000LL;
    if (fileTime < kEpochGap) return std::nullopt;
    const qint64 ms = qint64((fileTime - kEpochGap) / 10000);
    if (ms >= kYear10000) return std::nullopt;
    return ms;
}

} // namespace talvoro::community
