// The clan, friends and profile packets of the Battle.net protocol as pure
// functions: a packet's payload (the bytes after the four-byte header) in,
// values out; values in, a payload out. Names and texts stay the server's
// bytes here; the layer above reads them by the wire rule. A decoder answers
// nothing for a payload that is too short for its fields or a string without
// its terminator; bytes after the last field are ignored, as the official
// clients do. docs/community.md lists the fields and where they are
// documented.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace talvoro::community {

// Packet ids.
enum : uint8_t {
    kReadUserData = 0x26,        // SID_READUSERDATA
    kFriendsList = 0x65,         // SID_FRIENDSLIST
    kFriendsUpdate = 0x66,       // SID_FRIENDSUPDATE
    kFriendsAdd = 0x67,          // SID_FRIENDSADD
    kFriendsRemove = 0x68,       // SID_FRIENDSREMOVE
    kFriendsPosition = 0x69,     // SID_FRIENDSPOSITION
    kClanCreationInvite = 0x72,  // SID_CLANCREATIONINVITATION
    kClanInfo = 0x75,            // SID_CLANINFO
    kClanQuitNotify = 0x76,      // SID_CLANQUITNOTIFY
    kClanInvitation = 0x77,      // SID_CLANINVITATION
    kClanRemoveMember = 0x78,    // SID_CLANREMOVEMEMBER
    kClanInvitationReply = 0x79, // SID_CLANINVITATIONRESPONSE
    kClanRankChange = 0x7A,      // SID_CLANRANKCHANGE
    kClanSetMotd = 0x7B,         // SID_CLANSETMOTD
    kClanMotd = 0x7C,            // SID_CLANMOTD
    kClanMemberList = 0x7D,      // SID_CLANMEMBERLIST
    kClanMemberRemoved = 0x7E,   // SID_CLANMEMBERREMOVED
    kClanMemberStatus = 0x7F,    // SID_CLANMEMBERSTATUSCHANGE
    kClanMemberRankChange = 0x81, // SID_CLANMEMBERRANKCHANGE
    kClanMemberInformation = 0x82, // SID_CLANMEMBERINFORMATION
};

// Answers to invitations, rank changes and removals.
enum : uint8_t {
    kClanSuccess = 0x00,
    kClanFailed = 0x01,
    kClanTooSoon = 0x02,
    kClanNotEnoughMembers = 0x03,
    kClanDeclined = 0x04,
    kClanDecline = 0x05,       // what an invitee sends to say no (also "cannot be reached")
    kClanAccept = 0x06,        // what an invitee sends to say yes
    kClanNotAuthorized = 0x07,
    kClanNotFound = 0x08,
    kClanFull = 0x09,
    kClanBadTag = 0x0A,
    kClanBadName = 0x0B,
    kClanNotMember = 0x0C,
};

// Highest clan rank on the wire (chieftain).
inline constexpr uint8_t kHighestClanRank = 4;

// The tag travels as a DWORD whose highest byte is the first letter, so the
// bytes on the wire read backwards; a tag shorter than four letters leaves
// the low bytes zero.
QString clanTagText(uint32_t value);
uint32_t clanTagValue(const QString& tag); // up to four Latin-1 letters

// S>C 0x75: (BYTE) unknown, (DWORD) tag, (BYTE) rank.
struct ClanInfoWire {
    uint32_t tag = 0;
    uint8_t rank = 0;
};
std::optional<ClanInfoWire> decodeClanInfo(const QByteArray& payload);

// One member: (STRING) name, (BYTE) rank, (BYTE) status, (STRING) location.
// Status: 0 offline, 1 online, 2 in a channel, 3 in a game, 4 in a private game.
struct ClanMemberWire {
    QByteArray name;
    uint8_t rank = 0;
    uint8_t status = 0;
    QByteArray location;
};
// S>C 0x7D: (DWORD) cookie, (BYTE) count, members.
struct ClanMemberListWire {
    uint32_t cookie = 0;
    QList<ClanMemberWire> members;
};
std::optional<ClanMemberListWire> decodeClanMemberList(const QByteArray& payload);
// S>C 0x7F: one member.
std::optional<ClanMemberWire> decodeClanMemberStatus(const QByteArray& payload);
// S>C 0x7E: (STRING) name.
std::optional<QByteArray> decodeClanMemberRemoved(const QByteArray& payload);
// S>C 0x76: (BYTE) status (1: removed from the clan).
std::optional<uint8_t> decodeClanQuitNotify(const QByteArray& payload);

// S>C 0x81: the robot's own rank changed. (BYTE) old, (BYTE) new, (STRING) by whom.
struct ClanRankChangedWire {
    uint8_t oldRank = 0;
    uint8_t newRank = 0;
    QByteArray by;
};
std::optional<ClanRankChangedWire> decodeClanMemberRankChange(const QByteArray& payload);

// S>C 0x7C: (DWORD) cookie, (DWORD) unknown, (STRING) MOTD.
struct ClanMotdWire {
    uint32_t cookie = 0;
    QByteArray motd;
};
std::optional<ClanMotdWire> decodeClanMotd(const QByteArray& payload);

// S>C 0x77, 0x78, 0x7A: (DWORD) cookie, (BYTE) result.
struct ClanResultWire {
    uint32_t cookie = 0;
    uint8_t result = 0;
};
std::optional<ClanResultWire> decodeClanResult(const QByteArray& payload);

// S>C 0x79 (and 0x72, which adds the invited names after):
// (DWORD) cookie, (DWORD) tag, (STRING) clan name, (STRING) inviter.
struct ClanInvitationWire {
    uint32_t cookie = 0;
    uint32_t tag = 0;
    QByteArray clanName;
    QByteArray inviter;
};
std::optional<ClanInvitationWire> decodeClanInvitation(const QByteArray& payload);

// S>C 0x82: (DWORD) cookie, (BYTE) status; on success (STRING) clan name,
// (BYTE) rank, (FILETIME) joined.
struct ClanMemberInformationWire {
    uint32_t cookie = 0;
    uint8_t status = 0;
    QByteArray clanName;
    uint8_t rank = 0;
    uint64_t joined = 0;
};
std::optional<ClanMemberInformationWire> decodeClanMemberInformation(const QByteArray& payload);

// One friend: (STRING) account, (BYTE) status (bits: 1 mutual, 2 DND,
// 4 away), (BYTE) location (0 offline, 1 not in chat, 2 in chat, 3 in a
// public game, 4 and 5 in a private game), (DWORD) product, (STRING) where.
struct FriendWire {
    QByteArray name;
    uint8_t status = 0;
    uint8_t location = 0;
    uint32_t product = 0;
    QByteArray locationName;
};
// S>C 0x65: (BYTE) count, friends.
std::optional<QList<FriendWire>> decodeFriendsList(const QByteArray& payload);
// S>C 0x67: one friend, added at the end of the list.
std::optional<FriendWire> decodeFriendsAdd(const QByteArray& payload);
// S>C 0x66: (BYTE) entry, then a friend's fields without the name.
struct FriendUpdateWire {
    uint8_t entry = 0;
    FriendWire fields; // name empty
};
std::optional<FriendUpdateWire> decodeFriendsUpdate(const QByteArray& payload);
// S>C 0x68: (BYTE) entry.
std::optional<uint8_t> decodeFriendsRemove(const QByteArray& payload);
// S>C 0x69: (BYTE) old position, (BYTE) new position.
struct FriendMoveWire {
    uint8_t from = 0;
    uint8_t to = 0;
};
std::optional<FriendMoveWire> decodeFriendsPosition(const QByteArray& payload);

// S>C 0x26: (DWORD) accounts, (DWORD) keys, (DWORD) request id, then
// accounts x keys strings, account by account. The server may answer 0 and
// 0 to a request it will not serve.
struct UserDataWire {
    uint32_t accounts = 0;
    uint32_t keys = 0;
    uint32_t requestId = 0;
    QList<QByteArray> values;
};
std::optional<UserDataWire> decodeReadUserData(const QByteArray& payload);

// C>S payloads.
QByteArray encodeCookie(uint32_t cookie);                                  // 0x7C, 0x7D
QByteArray encodeSetMotd(uint32_t cookie, const QByteArray& motd);         // 0x7B
QByteArray encodeCookieName(uint32_t cookie, const QByteArray& name);      // 0x77, 0x78
QByteArray encodeRankChange(uint32_t cookie, const QByteArray& name, uint8_t rank); // 0x7A
// 0x79 and 0x72: (DWORD) cookie, (DWORD) tag, (STRING) inviter, (BYTE) answer.
QByteArray encodeInvitationAnswer(uint32_t cookie, uint32_t tag, const QByteArray& inviter, uint8_t answer);
QByteArray encodeMemberInformation(uint32_t cookie, uint32_t tag, const QByteArray& name); // 0x82
// 0x26 for one account: (DWORD) 1, (DWORD) keys, (DWORD) request id, account, keys.
QByteArray encodeReadUserData(uint32_t requestId, const QByteArray& account, const QList<QByteArray>& keys);

// A FILETIME (100 ns since 1601-01-01 UTC) as milliseconds since 1970, or
// nothing when it lies before 1970 or past year 9999.
std::optional<qint64> fileTimeToUnixMs(uint64_t fileTime);

} // namespace talvoro::community
