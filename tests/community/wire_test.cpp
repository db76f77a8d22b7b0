// The clan, friends and profile packets: captures and the documented
// layouts decode to the fields; every payload cut short decodes to nothing;
// what the robot sends is byte for byte the documented layout.
#include "communitywire.h"

#include <gtest/gtest.h>

#include <functional>

using namespace talvoro::community;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

QByteArray str(const QByteArray& s) { return s + '\0'; }

QByteArray dword(uint32_t v) {
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = char(uint8_t(v >> (8 * k)));
    return out;
}

} // namespace

TEST(CommunityWire, TheTagTravelsBackwards) {
    // PvPGN's capture of SID_CLANINFO: unknown 00, tag "00 42 54 54", rank 04.
    const auto info = decodeClanInfo(hex("00004254540" "4"));
    ASSERT_TRUE(info);
    EXPECT_EQ(clanTagText(info->tag), "TTB");
    EXPECT_EQ(info->rank, 4);
    for (const char* tag : {"TVRO", "AB", "X", "TTB"}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(clanTagText(clanTagValue(tag)), tag);
    }
    EXPECT_EQ(dword(clanTagValue("TVRO")), "ORVT");
    EXPECT_EQ(dword(clanTagValue("TTB")), QByteArray("\0BTT", 4));
}

TEST(CommunityWire, AMemberListFromACapture) {
    // The start of PvPGN's capture of SID_CLANMEMBERLIST, three of its members.
    const QByteArray payload = hex("01000000" "03"
                                   "4d797374692e53775a00" "04" "01" "00"
                                   "736175726f6e2e73777a00" "03" "00" "00"
                                   "73696d6f6e2e53775a00" "03" "02" "4f702054616c766f726f00");
    const auto list = decodeClanMemberList(payload);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->cookie, 1u);
    ASSERT_EQ(list->members.size(), 3);
    EXPECT_EQ(list->members[0].name, "Mysti.SwZ");
    EXPECT_EQ(list->members[0].rank, 4);
    EXPECT_EQ(list->members[0].status, 1);
    EXPECT_EQ(list->members[1].name, "sauron.swz");
    EXPECT_EQ(list->members[1].status, 0);
    EXPECT_EQ(list->members[2].location, "Op Talvoro");
}

TEST(CommunityWire, EveryPayloadCutShortDecodesToNothing) {
    struct Case {
        const char* what;
        QByteArray payload;
        std::function<bool(const QByteArray&)> decodes;
    };
    const QByteArray member = str("bob") + char(2) + char(2) + str("Clan TVRO");
    const QByteArray friendFields = QByteArray(1, char(1)) + char(2) + "3RAW" + str("Op Talvoro");
    const Case cases[] = {
        {"clan info", hex("00") + dword(clanTagValue("TVRO")) + char(3), [](auto& p) { return bool(decodeClanInfo(p)); }},
        {"member list", dword(7) + char(2) + member + member, [](auto& p) { return bool(decodeClanMemberList(p)); }},
        {"member status", member, [](auto& p) { return bool(decodeClanMemberStatus(p)); }},
        {"member removed", str("bob"), [](auto& p) { return bool(decodeClanMemberRemoved(p)); }},
        {"quit notify", QByteArray(1, char(1)), [](auto& p) { return bool(decodeClanQuitNotify(p)); }},
        {"own rank changed", QByteArray(1, char(1)) + char(2) + str("chief"),
         [](auto& p) { return bool(decodeClanMemberRankChange(p)); }},
        {"motd", dword(3) + dword(0) + str("hello"), [](auto& p) { return bool(decodeClanMotd(p)); }},
        {"result", dword(3) + char(0), [](auto& p) { return bool(decodeClanResult(p)); }},
        {"invitation", dword(3) + dword(clanTagValue("TVRO")) + str("Friends") + str("chief"),
         [](auto& p) { return bool(decodeClanInvitation(p)); }},
        {"member information", dword(3) + char(0) + str("Friends") + char(2) + dword(1) + dword(2),
         [](auto& p) { return bool(decodeClanMemberInformation(p)); }},
        {"friends list", QByteArray(1, char(2)) + str("ann") + friendFields + str("bob") + friendFields,
         [](auto& p) { return bool(decodeFriendsList(p)); }},
        {"friend added", str("ann") + friendFields, [](auto& p) { return bool(decodeFriendsAdd(p)); }},
        {"friend update", QByteArray(1, char(0)) + friendFields, [](auto& p) { return bool(decodeFriendsUpdate(p)); }},
        {"friend removed", QByteArray(1, char(0)), [](auto& p) { return bool(decodeFriendsRemove(p)); }},
        {"friend moved", QByteArray(1, char(0)) + char(1), [](auto& p) { return bool(decodeFriendsPosition(p)); }},
        {"user data", dword(1) + dword(2) + dword(9) + str("Norway") + str(""),
         [](auto& p) { return bool(decodeReadUserData(p)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.decodes(c.payload));
        EXPECT_TRUE(c.decodes(c.payload + "trailing")) << "bytes after the last field are ignored";
        for (qsizetype n = 0; n < c.payload.size(); ++n) EXPECT_FALSE(c.decodes(c.payload.left(n))) << n << " bytes";
    }
}

TEST(CommunityWire, ValuesOutOfTheirRangeAreRefused) {
    EXPECT_FALSE(decodeClanInfo(hex("00") + dword(0) + char(5))) << "no rank above chieftain";
    EXPECT_FALSE(decodeClanMemberStatus(str("bob") + char(9) + char(0) + str("")));
    // A count no packet could hold: refused before anything is read.
    EXPECT_FALSE(decodeReadUserData(dword(0xFFFFFFFFu) + dword(0xFFFFFFFFu) + dword(1) + QByteArray(64, '\0')));
    const auto none = decodeReadUserData(dword(0) + dword(0) + dword(4));
    ASSERT_TRUE(none) << "the server's answer to a request it will not serve";
    EXPECT_TRUE(none->values.isEmpty());
    const auto failed = decodeClanMemberInformation(dword(3) + char(kClanNotMember));
    ASSERT_TRUE(failed) << "a refusal carries no clan fields";
    EXPECT_EQ(failed->status, kClanNotMember);
}

TEST(CommunityWire, WhatTheRobotSendsIsTheDocumentedLayout) {
    EXPECT_EQ(encodeCookie(0x01020304), hex("04030201"));
    EXPECT_EQ(encodeCookieName(5, "bob"), hex("05000000") + str("bob"));
    EXPECT_EQ(encodeCookieName(5, QByteArray("bo\0b", 4)), hex("05000000") + str("bo"))
        << "a NUL would shift every later field";
    EXPECT_EQ(encodeRankChange(6, "bob", 2), hex("06000000") + str("bob") + char(2));
    EXPECT_EQ(encodeSetMotd(7, "welcome"), hex("07000000") + str("welcome"));
    EXPECT_EQ(encodeInvitationAnswer(8, clanTagValue("TVRO"), "chief", kClanAccept),
              hex("08000000") + "ORVT" + str("chief") + char(0x06));
    EXPECT_EQ(encodeMemberInformation(9, clanTagValue("TVRO"), "Talvoro"), hex("09000000") + "ORVT" + str("Talvoro"));
    EXPECT_EQ(encodeReadUserData(10, "bob", {"profile\\age", "profile\\location"}),
              dword(1) + dword(2) + dword(10) + str("bob") + str("profile\\age") + str("profile\\location"));
}

TEST(CommunityWire, FileTimes) {
    EXPECT_EQ(fileTimeToUnixMs(116444736000000000ULL), 0);
    EXPECT_EQ(fileTimeToUnixMs(133485408000000000ULL), 1704067200000LL); // 2024-01-01 UTC
    EXPECT_FALSE(fileTimeToUnixMs(0));
    EXPECT_FALSE(fileTimeToUnixMs(~0ULL));
}
