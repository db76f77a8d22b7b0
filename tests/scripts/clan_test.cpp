// Scripts and the clan and friends, over the port: clan() and the
// "clan_member" and "friend" events.
#include "scriptfixture.h"

namespace talvoro::scripts::testing {
namespace {

constexpr char kShowClan[] = R"(
on("typed", function()
  local c, why = clan()
  if not c then log("no clan: " .. why) return end
  local parts = {}
  for _, m in ipairs(c.members) do
    parts[#parts + 1] = m.name .. "/" .. m.rank .. "/" .. (m.online and "on" or "off") .. "/" .. (m.location or "-") .. (m.invited and "/invited" or "")
  end
  log(c.tag, c.name, c.rank, c.motd or "-", #c.members, table.concat(parts, " "))
end))";

TEST_F(ScriptTest, ClanGivesTheClanOrNilWhenThereIsNone) {
    write("c", kShowClan);
    startHost();
    const auto ask = [&] { tell([](RobotObserver& o) { o.typedLine("clan"); }); };
    ask();
    EXPECT_EQ(notesWith("c: no clan: nothing keeps a clan here"), 1) << notesText().toStdString();
    FakeCommunity community;
    port.communityPtr = &community;
    ask();
    EXPECT_EQ(notesWith("c: no clan: the robot is in no clan"), 1) << notesText().toStdString();
    community.clanInfo.inClan = true;
    community.clanInfo.tag = "TVRO";
    community.clanInfo.name = "Talvoro Crew";
    community.clanInfo.motd = "Welcome home";
    community.clanInfo.robotRank = ClanRank::Shaman;
    community.clanInfo.members = {{"Kara", ClanRank::Chieftain, true, "in channel Keep"},
                                  {"Bo", ClanRank::Grunt, false, ""},
                                  {"Newbie", ClanRank::Initiate, false, ""},
                                  {"Pip", ClanRank::Peon, true, ""},
                                  {"Asked", ClanRank::Initiate, false, "", true}};
    ask();
    EXPECT_EQ(notesWith("c: TVRO Talvoro Crew shaman Welcome home 5 Kara/chieftain/on/in channel Keep "
                        "Bo/grunt/off/- Newbie/initiate/off/- Pip/peon/on/- Asked/initiate/off/-/invited"),
              1)
        << notesText().toStdString();
}

TEST_F(ScriptTest, ClanMembersAndFriendsAreEvents) {
    write("watch", R"(
on("clan_member", function(ev) log("clan", ev.name, ev.what, ev.rank) end)
on("friend", function(ev)
  log("friend", ev.name, ev.what, tostring(ev.online), ev.location or "-", ev.product or "-")
end))");
    startHost();
    tell([](RobotObserver& o) { o.clanMember({"Bo", "rank", ClanRank::Shaman}); });
    tell([](RobotObserver& o) { o.clanMember({"Newbie", "joined", ClanRank::Initiate}); });
    tell([](RobotObserver& o) { o.clanMember({"Kara", "online", ClanRank::Chieftain}); });
    EXPECT_EQ(notesWith("watch: clan Bo rank shaman"), 1) << notesText().toStdString();
    EXPECT_EQ(notesWith("watch: clan Newbie joined initiate"), 1);
    EXPECT_EQ(notesWith("watch: clan Kara online chieftain"), 1);

    struct Change {
        FriendInfo state;
        const char* note; // "" when nothing changed that a script sees
    };
    const Change changes[] = {
        {{"Mira", true, "in channel Keep", "W3XP"}, "watch: friend Mira online true in channel Keep W3XP"},
        {{"Mira", true, "in a game", "W3XP"}, "watch: friend Mira moved true in a game W3XP"},
        {{"Mira", true, "in a game", "W3XP"}, ""}, // told again as it was
        {{"mira", false, "", ""}, "watch: friend mira offline false - -"},
        {{"Olm", false, "", ""}, "watch: friend Olm offline false - -"}, // its first word says its state
        {{"Olm", false, "", "", false}, "watch: friend Olm removed false - -"}, // taken off the list
        {{"Olm", false, "", "", false}, ""},                                  // ... and gone
    };
    for (const Change& c : changes) {
        const qsizetype from = port.notes.size();
        tell([&](RobotObserver& o) { o.friendChanged(c.state); });
        EXPECT_EQ(notesWith("watch: friend", from), *c.note ? 1 : 0) << c.state.name.toStdString();
        if (*c.note) {
            EXPECT_EQ(notesWith(c.note, from), 1) << notesText().toStdString();
        }
    }
}

} // namespace
} // namespace talvoro::scripts::testing
