#include "userlist.h"

#include "names.h"

#include "chatevent.h"

#include <algorithm>

namespace talvoro::store {

bool coversChannel(const UserEntry& entry, const QString& channel) {
    return entry.channel.isEmpty() || entry.channel.compare(channel.trimmed(), Qt::CaseInsensitive) == 0;
}

bool isExpired(const UserEntry& entry, const QDateTime& nowUtc) {
    return entry.expires.isValid() && entry.expires <= nowUtc;
}

UserList::UserList(KeeperStore& store) : store_(store) {}

void UserList::setMaster(const QString& master) {
    const ParsedName p = parseName(master);
    master_ = p.account;
    masterGateway_ = p.gateway;
}

void UserList::setOwnGateway(const QString& gateway) { ownGateway_ = foldNameCase(gateway.trimmed()); }

StoreResult UserList::reload() {
    QString error;
    auto list = store_.users(&error);
    if (!list) return StoreResult::failure(error);
    setEntries(*list);
    return {};
}

void UserList::setEntries(const QList<UserEntry>& entries) {
    ++generation_;
    entries_ = entries;
    exact_.clear();
    masks_.clear();
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        const QString& name = entries_[i].name;
        if (isMask(name)) masks_.append(i);
        else exact_[foldNameCase(name)].append(i);
    }
}

bool UserList::onOwnGateway(const QString& gateway) const {
    return gateway.isEmpty() || (!ownGateway_.isEmpty() && gateway == ownGateway_);
}

Standing UserList::standing(const QString& rawName, const QString& channel, const QDateTime& nowUtc) const {
    const ParsedName who = parseName(rawName);
    return standingOf(who.account, who.gateway, channel, nowUtc);
}

Standing UserList::standingOf(const QString& account, const QString& gateway, const QString& channel,
                              const QDateTime& nowUtc) const {
    Standing st;
    if (account.isEmpty()) return st;
    const bool own = onOwnGateway(gateway);
    const auto applies = [&](const UserEntry& e) { return !isExpired(e, nowUtc) && coversChannel(e, channel); };

    if (!master_.isEmpty() && account == master_) {
        const QString where = gateway.isEmpty() ? ownGateway_ : gateway;
        if (masterGateway_.isEmpty() ? own : where == masterGateway_) {
            st.master = true;
            st.rank = kMasterRank;
            st.safe = true;
            st.mayOp = true;
        }
    }

    // The exact entry: one for this channel beats one for every channel.
    const UserEntry* exact = nullptr;
    for (qsizetype i : exact_.value(account)) {
        const UserEntry& e = entries_[i];
        if (!applies(e)) continue;
        if (!exact || (exact->channel.isEmpty() && !e.channel.isEmpty())) exact = &e;
    }
    const UserEntry* bestMask = nullptr;
    const UserEntry* banMask = nullptr;
    bool maskSafe = false;
    for (qsizetype i : masks_) {
        const UserEntry& e = entries_[i];
        if (!applies(e) || !maskMatches(e.name, account)) continue;
        if (e.flags.contains(QLatin1Char('B')) && !banMask) banMask = &e;
        if (!own) continue;
        if (e.flags.contains(QLatin1Char('S'))) maskSafe = true;
        if (!bestMask || e.rank > bestMask->rank) bestMask = &e;
    }

    // Trust only on the robot's own gateway.
    const UserEntry* trust = own ? (exact ? exact : bestMask) : nullptr;
    if (trust) {
        st.rank = std::max(st.rank, std::clamp(trust->rank, 0, kMaxRank));
        st.safe = st.safe || trust->flags.contains(QLatin1Char('S'));
        st.mayOp = st.mayOp || trust->flags.contains(QLatin1Char('D'));
        st.reason = trust->reason;
        st.entry = *trust;
    }
    st.safe = st.safe || maskSafe;

    // A ban catches every gateway and spelling; S (and the master) beat it.
    const UserEntry* ban = (exact && exact->flags.contains(QLatin1Char('B'))) ? exact : banMask;
    if (ban && !st.safe) {
        st.banned = true;
        st.mayOp = false;
        st.reason = ban->reason;
        st.entry = *ban;
    }
    return st;
}

} // namespace talvoro::store
