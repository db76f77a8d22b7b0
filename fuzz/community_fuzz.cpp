// The clan, friends and profile packets the server sends, through their
// decoders and into the clan and friends state the robot keeps from them.
//
// Input: packets one after another, each an id byte, a length byte and
// that many payload bytes (fewer at the end of the input). An id the
// community does not read goes through every decoder.
#include "clanroster.h"
#include "communitywire.h"
#include "friendlist.h"
#include "userprofile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvoro;
using namespace talvoro::community;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "community: %s\n", what);
    std::abort();
}

ClanEntry entry(const ClanMemberWire& w) {
    ClanEntry e;
    e.wire = w.name;
    e.member.name = QString::fromLatin1(w.name);
    e.member.rank = ClanRank(w.rank);
    e.member.online = w.status != 0;
    e.member.location = QString::fromLatin1(w.location);
    return e;
}

void packet(uint8_t id, const QByteArray& p, ClanRoster& clan, FriendList& friends) {
    const WireEncoding enc = (id & 1) ? WireEncoding::Utf8 : WireEncoding::Windows1252;
    static const QList<uint8_t> read = {kClanInfo,         kClanMemberList,      kClanMemberStatus,   kClanMemberRemoved,
                                        kClanMotd,         kClanInvitation,      kClanInvitationReply, kClanMemberRankChange,
                                        kClanMemberInformation, kClanQuitNotify, kFriendsList,        kFriendsUpdate,
                                        kFriendsAdd,       kFriendsRemove,       kFriendsPosition,    kReadUserData};
    const bool any = !read.contains(id);
    if (any || id == kClanInfo)
        if (const auto w = decodeClanInfo(p)) {
            if (w->rank > kHighestClanRank) fail("a rank above chieftain");
            clan.joined(w->tag, clanTagText(w->tag), ClanRank(w->rank));
        }
    if (any || id == kClanMemberList)
        if (const auto w = decodeClanMemberList(p)) {
            QList<ClanEntry> list;
            for (const ClanMemberWire& m : w->members) list.append(entry(m));
            clan.setList(list);
        }
    if (any || id == kClanMemberStatus)
        if (const auto w = decodeClanMemberStatus(p)) {
            clan.update(entry(*w));
            if (w->name.size() % 3 == 0) clan.invited(QString::fromLatin1(w->name) + "x", w->name);
        }
    if (any || id == kClanMemberRemoved)
        if (const auto w = decodeClanMemberRemoved(p)) {
            clan.remove(QString::fromLatin1(*w));
            clan.answered(QString::fromLatin1(*w) + "x", p.size() % 2);
        }
    if (any || id == kClanMotd) decodeClanMotd(p);
    if (any || id == kClanInvitation) decodeClanResult(p);
    if (any || id == kClanInvitationReply)
        if (const auto w = decodeClanInvitation(p)) encodeInvitationAnswer(w->cookie, w->tag, w->inviter, kClanDecline);
    if (any || id == kClanMemberRankChange) decodeClanMemberRankChange(p);
    if (any || id == kClanMemberInformation)
        if (const auto w = decodeClanMemberInformation(p)) fileTimeToUnixMs(w->joined);
    if (any || id == kClanQuitNotify) decodeClanQuitNotify(p);
    if (any || id == kFriendsList)
        if (const auto w = decodeFriendsList(p)) {
            QList<FriendInfo> list;
            for (const FriendWire& f : *w) list.append(friendInfo(f, enc));
            friends.setAll(list);
        }
    if (any || id == kFriendsUpdate)
        if (const auto w = decodeFriendsUpdate(p)) friends.update(w->entry, friendInfo(w->fields, enc));
    if (any || id == kFriendsAdd)
        if (const auto w = decodeFriendsAdd(p)) friends.add(friendInfo(*w, enc));
    if (any || id == kFriendsRemove)
        if (const auto w = decodeFriendsRemove(p)) friends.remove(*w);
    if (any || id == kFriendsPosition)
        if (const auto w = decodeFriendsPosition(p)) friends.move(w->from, w->to);
    if (any || id == kReadUserData)
        if (const auto w = decodeReadUserData(p)) {
            if (uint64_t(w->values.size()) != uint64_t(w->accounts) * w->keys) fail("values and counts disagree");
            QList<QString> values;
            for (const QByteArray& v : w->values) values.append(decodeWireAs(v, enc));
            const ProfileFields f = profileFields(values);
            const QString said = profileAnswer(QStringLiteral("bob"), f, 300);
            if (said.toUtf8().size() > 300) fail("a profile answer past its bytes");
            if (said.contains(QLatin1Char('\n')) || said.contains(QLatin1Char('\r'))) fail("a line break said");
            noSuchAccount(f, QStringLiteral("bob"));
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ClanRoster clan;
    FriendList friends;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t id = data[at];
        const size_t want = data[at + 1];
        at += 2;
        const size_t take = want < size - at ? want : size - at;
        packet(id, QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)), clan, friends);
        at += take;
        if (clan.entries().size() > ClanRoster::kMaxMembers) fail("the clan grew past its bound");
        if (friends.list().size() > FriendList::kMaxFriends) fail("the friends list grew past its bound");
    }
    clan.info();
    return 0;
}
