#include "loopbackcommunity.h"

#include "loopbackwire.h"

namespace talvoro::testing {

namespace {

// Answers as PvPGN sends them.
constexpr uint8_t Success = 0x00, Failed = 0x01, Declined = 0x04, Accept = 0x06, NotAuthorized = 0x07,
                  NotFound = 0x08, Full = 0x09;
constexpr uint8_t Shaman = 3, Chieftain = 4, Peon = 1;

using wire::dword;
using wire::readDword;
using wire::readString;

QByteArray str(const QByteArray& s) { return s + '\0'; }

// The tag's first letter is the DWORD's highest byte.
uint32_t tagValue(const QByteArray& tag) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= uint32_t(k < tag.size() ? uint8_t(tag[k]) : 0) << (24 - 8 * k);
    return v;
}

} // namespace

LoopbackCommunity::LoopbackCommunity(Server server) : s_(std::move(server)) {}

LoopbackCommunity::Member* LoopbackCommunity::find(const QByteArray& name) {
    if (!clan) return nullptr;
    for (Member& m : clan->members)
        if (m.name.toLower() == name.toLower()) return &m;
    return nullptr;
}

const LoopbackCommunity::Member* LoopbackCommunity::member(const QByteArray& name) const {
    return const_cast<LoopbackCommunity*>(this)->find(name);
}

LoopbackCommunity::Member* LoopbackCommunity::robot() { return find(s_.account()); }

void LoopbackCommunity::loggedOn() {
    const QByteArray product = s_.product();
    if (product != "3RAW" && product != "PX3W") return;
    Member* me = robot();
    if (!clan || !me) return;
    s_.send(0x75, QByteArray(1, '\0') + dword(tagValue(clan->tag)) + char(me->rank));
}

void LoopbackCommunity::sendMember(uint8_t id, const Member& m) {
    const bool here = m.online;
    s_.send(id, str(m.name) + char(m.rank) + char(here ? 2 : 0) + str(here ? m.location : QByteArray()));
}

void LoopbackCommunity::memberOnline(const QByteArray& name, bool online, const QByteArray& where) {
    Member* m = find(name);
    if (!m) return;
    m->online = online;
    m->location = online ? where : QByteArray();
    s_.note(QStringLiteral("CLAN %1 %2").arg(QString::fromLatin1(name), online ? "online" : "offline"));
    sendMember(0x7F, *m);
}

bool LoopbackCommunity::handle(uint8_t id, const QByteArray& p) {
    int at = 4;
    switch (id) {
    case 0x7D: memberList(readDword(p, 0)); return true;
    case 0x7C:
        s_.note("CLAN MOTD read");
        // PvPGN: a clan without a message of the day gets no answer.
        if (clan && robot() && clan->motd) s_.send(0x7C, dword(readDword(p, 0)) + dword(0) + str(*clan->motd));
        return true;
    case 0x7B: {
        const QByteArray motd = readString(p, at);
        s_.note("CLAN MOTD set " + QString::fromLatin1(motd));
        if (clan && robot()) clan->motd = motd; // no check, no answer, no notice
        return true;
    }
    case 0x82: {
        at = 8;
        const QByteArray name = readString(p, at);
        const Member* m = find(name);
        if (m && clan && tagValue(clan->tag) == readDword(p, 4))
            s_.send(0x82, dword(readDword(p, 0)) + char(Success) + str(clan->name) + char(m->rank) +
                              dword(0xD53B8000u) + dword(0x01D7A000u));
        else
            s_.send(0x82, dword(readDword(p, 0)) + char(Failed));
        return true;
    }
    case 0x77: invite(readDword(p, 0), readString(p, at)); return true;
    case 0x7A: {
        const QByteArray name = readString(p, at);
        rankChange(readDword(p, 0), name, at < p.size() ? uint8_t(p[at]) : 0);
        return true;
    }
    case 0x78: removeMember(readDword(p, 0), readString(p, at)); return true;
    case 0x79: {
        at = 8;
        const QByteArray inviter = readString(p, at);
        const bool accepted = at < p.size() && uint8_t(p[at]) == Accept;
        answers_.append({inviter, accepted});
        s_.note(QStringLiteral("CLAN INVITATION from %1 %2").arg(QString::fromLatin1(inviter),
                                                                  accepted ? "accepted" : "declined"));
        return true;
    }
    case 0x65: friendsList(); return true;
    case 0x26: readUserData(p); return true;
    default: return false;
    }
}

void LoopbackCommunity::memberList(uint32_t cookie) {
    s_.note("CLAN LIST");
    if (!clan || !robot()) return; // PvPGN: not in a clan, no answer
    QByteArray r = dword(cookie) + char(clan->members.size());
    for (const Member& m : clan->members) {
        const bool isRobot = m.name.toLower() == s_.account().toLower();
        const bool here = m.online || isRobot;
        r += str(m.name) + char(m.rank) + char(here ? 2 : 0) + str(here ? (isRobot ? s_.channel() : m.location) : QByteArray());
    }
    s_.send(0x7D, r);
}

void LoopbackCommunity::invite(uint32_t cookie, const QByteArray& name) {
    s_.note("CLAN INVITE " + QString::fromLatin1(name));
    Member* me = robot();
    uint8_t code = 0;
    if (!me || me->rank < Shaman) code = NotAuthorized;
    else if (!s_.online(name) || find(name)) code = NotFound;
    else if (clan->members.size() >= clan->maxMembers) code = Full;
    if (code) {
        s_.send(0x77, dword(cookie) + char(code));
        return;
    }
    // The invitee is a member not yet full, listed already; the inviter
    // hears only once they answer.
    clan->members.append(Member(name, Peon, true, "The Void", false));
    invitations_.append({cookie, name});
}

void LoopbackCommunity::answerInvitation(const QByteArray& invitee, bool accept) {
    for (qsizetype i = 0; i < invitations_.size(); ++i) {
        if (invitations_[i].invitee.toLower() != invitee.toLower()) continue;
        const Invitation inv = invitations_.takeAt(i);
        Member* m = find(invitee);
        if (!m) return;
        if (accept) {
            m->full = true;
            m->location = "Clan " + clan->tag;
            sendMember(0x7F, *m);
            s_.send(0x77, dword(inv.cookie) + char(Success));
        } else {
            clan->members.removeIf([&](const Member& x) { return x.name.toLower() == invitee.toLower(); });
            s_.send(0x77, dword(inv.cookie) + char(Declined));
        }
        return;
    }
}

void LoopbackCommunity::rankChange(uint32_t cookie, const QByteArray& name, uint8_t rank) {
    s_.note(QStringLiteral("CLAN RANK %1 %2").arg(QString::fromLatin1(name)).arg(rank));
    Member* me = robot();
    Member* dest = find(name);
    bool ok = false;
    if (me && dest && me != dest && rank >= Peon && rank <= Shaman) {
        ok = (me->rank == Shaman && rank < Shaman && dest->rank < Shaman) || me->rank == Chieftain;
        if (ok) {
            dest->rank = rank;
            sendMember(0x7F, *dest);
        }
    }
    s_.send(0x7A, dword(cookie) + char(ok ? Success : Failed));
}

void LoopbackCommunity::removeMember(uint32_t cookie, const QByteArray& name) {
    s_.note("CLAN REMOVE " + QString::fromLatin1(name));
    // PvPGN checks no rank at all here.
    Member* dest = robot() ? find(name) : nullptr;
    if (!dest) {
        s_.send(0x78, dword(cookie) + char(Failed));
        return;
    }
    const QByteArray gone = dest->name;
    clan->members.removeIf([&](const Member& x) { return x.name.toLower() == name.toLower(); });
    s_.send(0x7E, str(gone));
    s_.send(0x78, dword(cookie) + char(Success));
}

void LoopbackCommunity::inviteRobot(const QByteArray& inviter, const QByteArray& tag, const QByteArray& clanName) {
    s_.send(0x79, dword(nextCookie_++) + dword(tagValue(tag)) + str(clanName) + str(inviter));
}

void LoopbackCommunity::friendsList() {
    s_.note("FRIENDS LIST");
    QByteArray r(1, char(friends.size()));
    for (const Friend& f : friends)
        r += str(f.name) + char(f.mutual ? 1 : 0) + char(f.location) + (f.location ? f.product : QByteArray(4, '\0')) +
             str(f.where);
    s_.send(0x65, r);
}

void LoopbackCommunity::friendCommand(const QByteArray& text) {
    const QList<QByteArray> words = text.simplified().split(' ');
    const QByteArray verb = words.value(1).toLower();
    const QByteArray name = words.value(2);
    s_.note("FRIEND " + QString::fromLatin1(text));
    auto at = [&]() -> qsizetype {
        for (qsizetype i = 0; i < friends.size(); ++i)
            if (friends[i].name.toLower() == name.toLower()) return i;
        return -1;
    };
    if (verb == "add" || verb == "a") {
        if (!s_.exists(name)) return s_.info("That user does not exist.");
        if (name.toLower() == s_.account().toLower()) return s_.info("You can't add yourself to your friends list.");
        if (at() >= 0) return s_.info(name + " is already on your friends list!");
        friends.append(Friend(name, false, 0, {}, {}));
        s_.info("Added " + name + " to your friends list.");
        s_.send(0x67, str(name) + char(0) + char(0) + dword(0) + str({}));
        return;
    }
    if (verb == "remove" || verb == "r" || verb == "del" || verb == "delete") {
        const qsizetype i = at();
        if (i < 0) return s_.info(name + " was not found on your friends list.");
        friends.removeAt(i);
        s_.info("Removed " + name + " from your friends list.");
        s_.send(0x68, QByteArray(1, char(i)));
        return;
    }
}

void LoopbackCommunity::readUserData(const QByteArray& p) {
    const uint32_t accounts = readDword(p, 0), keys = readDword(p, 4), id = readDword(p, 8);
    int at = 12;
    QList<QByteArray> names, keyList;
    for (uint32_t i = 0; i < accounts && i < 64; ++i) names.append(readString(p, at));
    for (uint32_t i = 0; i < keys && i < 64; ++i) keyList.append(readString(p, at));
    s_.note("READUSERDATA " + QString::fromLatin1(names.value(0)));
    QByteArray r = dword(accounts) + dword(keys) + dword(id);
    const QByteArray me = s_.account();
    for (const QByteArray& asked : names) {
        // PvPGN: an account it does not know reads as the requester's own.
        const QByteArray account = s_.exists(asked) ? asked : me;
        const bool own = account.toLower() == me.toLower();
        const QHash<QByteArray, QByteArray> values = profiles.value(account.toLower());
        for (const QByteArray& key : keyList) {
            if (!own && key.toLower().startsWith("bnet")) {
                r += str({});
                continue;
            }
            if (key == "BNET\\acct\\username") r += str(own ? me : account);
            else r += str(values.value(key));
        }
    }
    s_.send(0x26, r);
}

} // namespace talvoro::testing
