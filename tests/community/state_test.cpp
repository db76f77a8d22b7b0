// The clan and friends as the server tells them: what changes, what the
// observers hear, the invitees counted apart.
#include "clanroster.h"
#include "friendlist.h"
#include "communitywire.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::community;

namespace {

ClanEntry member(const char* name, ClanRank rank, bool online = false) {
    ClanEntry e;
    e.member.name = QString::fromLatin1(name);
    e.member.rank = rank;
    e.member.online = online;
    e.wire = name;
    return e;
}

QStringList said(const QList<ClanMemberEvent>& events) {
    QStringList out;
    for (const ClanMemberEvent& e : events) out << e.name + ' ' + e.what;
    return out;
}

} // namespace

TEST(ClanRosterState, ChangesAreTheObserversEvents) {
    ClanRoster r;
    r.joined(clanTagValue("TVRO"), "TVRO", ClanRank::Shaman);
    EXPECT_TRUE(said(r.setList({member("Chief", ClanRank::Chieftain), member("bob", ClanRank::Peon)})).isEmpty())
        << "the first list is no news";
    EXPECT_EQ(said(r.update(member("BOB", ClanRank::Peon, true))), QStringList{"BOB online"}) << "names in any case";
    EXPECT_EQ(said(r.update(member("bob", ClanRank::Grunt, true))), QStringList{"bob rank"});
    EXPECT_TRUE(said(r.update(member("bob", ClanRank::Grunt, true))).isEmpty());
    EXPECT_EQ(said(r.update(member("newbie", ClanRank::Initiate))), QStringList{"newbie joined"});
    EXPECT_EQ(said(r.setList({member("Chief", ClanRank::Chieftain, true), member("carol", ClanRank::Peon)})),
              (QStringList{"Chief online", "carol joined", "bob removed", "newbie removed"}));
    ASSERT_TRUE(r.remove("CAROL"));
    EXPECT_FALSE(r.remove("carol"));

    // The robot's invitee: listed apart until the answer.
    r.invited("dave", "dave");
    r.invited("erin", "erin");
    int invited = 0;
    for (const ClanMember& m : r.info().members) invited += m.invited ? 1 : 0;
    EXPECT_EQ(invited, 2);
    EXPECT_TRUE(said(r.setList({member("Chief", ClanRank::Chieftain, true), member("dave", ClanRank::Peon)})).isEmpty())
        << "a listed invitee is not news, an unlisted one stays";
    ASSERT_TRUE(r.find("erin") && r.find("erin")->member.invited);
    EXPECT_EQ(r.answered("dave", true)->what, "joined");
    EXPECT_FALSE(r.answered("erin", false)) << "never a member: nobody hears of them";
    EXPECT_FALSE(r.find("erin"));
    EXPECT_FALSE(r.find("dave")->member.invited);

    r.joined(clanTagValue("OTHR"), "OTHR", ClanRank::Peon);
    EXPECT_TRUE(r.entries().isEmpty()) << "another clan: nothing of the old one";
}

TEST(FriendListState, FollowsTheServerEntryByEntry) {
    const auto info = [](const char* name, uint8_t location, const char* where = "") {
        FriendWire w;
        w.name = name;
        w.location = location;
        w.product = location ? 0x57415233u : 0; // "3RAW" on the wire
        w.locationName = where;
        return friendInfo(w, talvoro::WireEncoding::Windows1252);
    };
    const FriendInfo inChat = info("ann", 2, "Op Talvoro");
    EXPECT_TRUE(inChat.online);
    EXPECT_EQ(inChat.location, "in channel Op Talvoro");
    EXPECT_EQ(inChat.product, "3RAW");
    EXPECT_EQ(info("bob", 0).location, "");
    EXPECT_EQ(info("bob", 0).product, "");
    EXPECT_EQ(info("bob", 4).location, "in a private game");

    FriendList f;
    EXPECT_TRUE(f.setAll({info("ann", 0), info("bob", 0)}).isEmpty());
    EXPECT_EQ(f.update(1, info("", 3, "dota"))->name, "bob") << "an update keeps the entry's name";
    EXPECT_EQ(f.list()[1].location, "in game dota");
    EXPECT_FALSE(f.update(7, info("", 2)));
    EXPECT_EQ(f.setAll({info("ann", 2, "x"), info("bob", 3, "dota"), info("cat", 0)}).size(), 2)
        << "ann moved and cat is new";
    ASSERT_TRUE(f.move(2, 0));
    EXPECT_EQ(f.list()[0].name, "cat");
    EXPECT_EQ(f.remove(0), "cat");
    EXPECT_FALSE(f.remove(5));
}
