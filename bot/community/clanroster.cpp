#include "clanroster.h"

#include "chatevent.h"

namespace talvoro::community {

namespace {

ClanMemberEvent event(const ClanMember& m, const char* what) {
    return ClanMemberEvent{m.name, QLatin1String(what), m.rank};
}

} // namespace

ClanInfo ClanRoster::info() const {
    ClanInfo c;
    c.inClan = inClan_;
    c.tag = tag_;
    c.name = name_;
    c.motd = motd_;
    c.robotRank = robotRank_;
    for (const ClanEntry& e : entries_) c.members.append(e.member);
    return c;
}

qsizetype ClanRoster::indexOf(const QString& name) const {
    const QString key = foldNameCase(name);
    for (qsizetype i = 0; i < entries_.size(); ++i)
        if (foldNameCase(entries_[i].member.name) == key) return i;
    return -1;
}

const ClanEntry* ClanRoster::find(const QString& name) const {
    const qsizetype i = indexOf(name);
    return i < 0 ? nullptr : &entries_[i];
}

void ClanRoster::joined(uint32_t tagValue, const QString& tag, ClanRank rank) {
    if (inClan_ && tagValue != tagValue_) clear(); // another clan: nothing of the old one holds
    inClan_ = true;
    tagValue_ = tagValue;
    tag_ = tag;
    robotRank_ = rank;
}

void ClanRoster::clear() { *this = ClanRoster(); }

QList<ClanMemberEvent> ClanRoster::setList(const QList<ClanEntry>& list) {
    QList<ClanMemberEvent> events;
    QList<ClanEntry> next = list.mid(0, kMaxMembers);
    for (ClanEntry& e : next) {
        const ClanEntry* had = find(e.member.name);
        if (had) e.member.invited = had->member.invited;
        if (!listed_ || e.member.invited) continue;
        if (!had) events.append(event(e.member, "joined"));
        else if (had->member.rank != e.member.rank) events.append(event(e.member, "rank"));
        else if (had->member.online != e.member.online) events.append(event(e.member, e.member.online ? "online" : "offline"));
    }
    for (const ClanEntry& old : std::as_const(entries_)) {
        bool kept = false;
        for (const ClanEntry& e : next) kept = kept || foldNameCase(e.member.name) == foldNameCase(old.member.name);
        if (kept) continue;
        // A server that lists only members: an invitation under way stays.
        if (old.member.invited && next.size() < kMaxMembers) next.append(old);
        else if (listed_ && !old.member.invited) events.append(event(old.member, "removed"));
    }
    entries_ = next;
    listed_ = true;
    return events;
}

QList<ClanMemberEvent> ClanRoster::update(const ClanEntry& entry) {
    const qsizetype i = indexOf(entry.member.name);
    if (i < 0) {
        if (entries_.size() >= kMaxMembers) return {};
        entries_.append(entry);
        return {event(entry.member, "joined")};
    }
    ClanEntry& had = entries_[i];
    ClanEntry next = entry;
    // An invitee stays one until the invitation is answered, and is no news
    // to anyone before.
    next.member.invited = had.member.invited;
    QList<ClanMemberEvent> events;
    if (had.member.invited) {
        had = next;
        return events;
    }
    if (had.member.rank != next.member.rank) events.append(event(next.member, "rank"));
    if (had.member.online != next.member.online) events.append(event(next.member, next.member.online ? "online" : "offline"));
    had = next;
    return events;
}

std::optional<ClanMemberEvent> ClanRoster::remove(const QString& name) {
    const qsizetype i = indexOf(name);
    if (i < 0) return std::nullopt;
    const ClanMember gone = entries_.takeAt(i).member;
    return event(gone, "removed");
}

void ClanRoster::invited(const QString& name, const QByteArray& wire) {
    if (indexOf(name) >= 0 || entries_.size() >= kMaxMembers) return;
    ClanEntry e;
    e.member.name = name;
    e.member.rank = ClanRank::Initiate;
    e.member.invited = true;
    e.wire = wire;
    entries_.append(e);
}

std::optional<ClanMemberEvent> ClanRoster::answered(const QString& name, bool accepted) {
    const qsizetype i = indexOf(name);
    if (i < 0 || !entries_[i].member.invited) return std::nullopt;
    if (!accepted) {
        entries_.removeAt(i); // never a member: nobody heard of them
        return std::nullopt;
    }
    entries_[i].member.invited = false;
    return event(entries_[i].member, "joined");
}

} // namespace talvoro::community
