// The whole robot, logged on as Warcraft III to the loopback server over
// 127.0.0.1, keeping its clan, friends, profiles and mail: real sockets, the
// real logon library and a real Keeper.db, on a manual clock that the
// server's flood limits count on too.
#include "community.h"
#include "consolecommunity.h"
#include "keeper.h"
#include "keeperstore.h"
#include "loopbackcommunity.h"
#include "loopbackrobot.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

QByteArray config(uint16_t port, const QByteArray& stored = {}) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=3RAW\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Op Talvoro\r\n"
           "[Stored]\r\nLogging=False\r\nTray=True\r\nQueueAge=3600\r\n" + stored +
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nWAR3Verbyte=1A\r\n"
           "[Keeper]\r\nEnabled=True\r\n"
           "[Clan]\r\nGreet=Welcome back, %user!\r\nAcceptFrom=Friend\r\n";
}

struct Heard : RobotObserver {
    QStringList clan;
    QStringList friends;
    void clanMember(const ClanMemberEvent& e) override { clan << e.name + ' ' + e.what; }
    void friendChanged(const FriendInfo& f) override { friends << f.name + (f.listed ? "" : " gone"); }
};

LoopbackCommunity::Clan clan(uint8_t robotRank) {
    LoopbackCommunity::Clan c;
    c.motd = QByteArray("Play nice");
    c.members = {{"Chief", 4}, {"Talvoro", robotRank}, {"dave", 3}, {"carol", 2}, {"bob", 1}};
    return c;
}

struct CommunityLoopback : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.addNlsAccount("Talvoro", "Secret1");
        server.behaviour().channelUsers = {"alice", "bob", "lowly", "mallory", "newbie"};
        server.behaviour().welcome.clear();
        server.behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        home = std::make_unique<HomeDir>(config(server.port()));
        QDir(home->path()).mkpath("BotType/quiet");
    }
    void TearDown() override {
        if (robot) robot->removeObserver(&heard);
        robot.reset();
    }
    void startRobot() {
        robot = std::make_unique<Robot>(
            surface, view,
            Robot::Options{home->path(), keys.path(), {}, [](QString*) { return std::make_unique<SilentEngine>(); }, {},
                           &clock, &clock, [] { return 0.0; }});
        robot->addObserver(&heard);
        robot->start();
        ASSERT_NE(robot->keeper(), nullptr) << dump();
        ASSERT_NE(robot->community(), nullptr);
    }
    void logOn() {
        robot->connect();
        ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server.clientInChat(); })) << dump();
        pass(3000);
    }
    // Time passes for the robot and the server alike, in steps the sockets follow.
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 5);
        }
    }
    // The server's log has the line within `ms` of the robot's time.
    bool heardOf(const QString& line, uint32_t ms = 30000) {
        for (uint32_t t = 0; t <= ms; t += 250) {
            if (server.log().contains(line)) return true;
            clock.advance(250);
            waitFor([&] { return server.log().contains(line); }, 5);
        }
        return server.log().contains(line);
    }
    // A line of the server's log that holds all of `parts`, in that order.
    bool heardOf(const QStringList& parts, uint32_t ms) {
        const auto found = [&] {
            for (const QString& line : server.log()) {
                qsizetype at = 0;
                bool all = true;
                for (const QString& p : parts) {
                    at = line.indexOf(p, at);
                    if (at < 0) {
                        all = false;
                        break;
                    }
                }
                if (all) return true;
            }
            return false;
        };
        for (uint32_t t = 0; t <= ms && !found(); t += 250) {
            clock.advance(250);
            waitFor(found, 5);
        }
        return found();
    }
    void typed(const QString& command) { robot->actions().runCommand(command); }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server.log().join("\n")).toStdString();
    }
    QList<store::AuditRecord> trail() { return robot->keeperStore()->audit(50).value(); }
    // The robot is a member of TVRO of this rank, with alice (rank 80) and
    // lowly (rank 10) on its user list.
    void inClan(uint8_t robotRank) {
        server.community().clan = clan(robotRank);
        startRobot();
        logOn();
        ASSERT_TRUE(waitFor([&] { return robot->community()->clan().name == "Talvoro Friends"; }, 2000)) << dump();
        typed("add alice 80");
        typed("add lowly 10");
    }

    ManualClock clock{1000};
    LoopbackServer server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    Heard heard;
    std::unique_ptr<Robot> robot;
};

} // namespace

TEST_F(CommunityLoopback, TheClanIsReadAndFollowedAndTheMotdReadAndSet) {
    inClan(3);
    const ClanInfo c = robot->community()->clan();
    EXPECT_TRUE(c.inClan);
    EXPECT_EQ(c.tag, "TVRO");
    EXPECT_EQ(c.robotRank, ClanRank::Shaman);
    EXPECT_EQ(c.motd, "Play nice");
    ASSERT_EQ(c.members.size(), 5);
    EXPECT_EQ(c.members[0].rank, ClanRank::Chieftain);

    server.community().memberOnline("bob", true);
    ASSERT_TRUE(heardOf("CHAT Welcome back, bob!")) << dump();
    EXPECT_TRUE(heard.clan.contains("bob online"));
    server.talk("alice", "!clan");
    ASSERT_TRUE(heardOf("CHAT Clan TVRO (Talvoro Friends): 5 members, 2 online. I am a shaman.")) << dump();
    server.talk("alice", "!members online");
    ASSERT_TRUE(heardOf("CHAT Online in TVRO (2): Talvoro (shaman), bob (peon).")) << dump();
    // The terminal's :clan reads the same through the port.
    const QStringList terminal = consoleClan(robot->community());
    ASSERT_EQ(terminal.size(), 7);
    EXPECT_EQ(terminal[0], "clan TVRO (Talvoro Friends): 5 members, 2 online; I am a shaman");
    EXPECT_EQ(terminal[1], "message of the day: Play nice");
    EXPECT_EQ(terminal[6], "  bob              peon       online Clan TVRO");

    // Read from the server each time: PvPGN tells nobody of a change.
    server.community().clan->motd = QByteArray("Changed behind our back");
    server.talk("alice", "!motd");
    ASSERT_TRUE(heardOf("CHAT Message of the day: Changed behind our back")) << dump();
    server.talk("lowly", "!motd Hacked");
    ASSERT_TRUE(heardOf("CHAT Setting the message of the day needs rank 60; yours is 10.")) << dump();
    server.talk("alice", "!motd Be kind to newcomers");
    ASSERT_TRUE(heardOf("CHAT The clan's message of the day is now: Be kind to newcomers")) << dump();
    EXPECT_FALSE(server.log().contains("CLAN MOTD set Hacked"));
    EXPECT_EQ(robot->community()->clan().motd, "Be kind to newcomers");
    const auto audit = trail();
    ASSERT_FALSE(audit.isEmpty());
    EXPECT_EQ(audit.first().action, "clan motd");
    EXPECT_EQ(audit.first().result, "done");
}

TEST_F(CommunityLoopback, InvitePromoteAndRemoveAreObeyedOrRefusedBeforeAnythingIsSent) {
    inClan(3);
    server.talk("alice", "!invite newbie");
    ASSERT_TRUE(heardOf("CLAN INVITE newbie")) << dump();
    server.talk("alice", "!clan");
    ASSERT_TRUE(heardOf("CHAT Clan TVRO (Talvoro Friends): 5 members, 1 invited, 1 online. I am a shaman.")) << dump();
    server.community().answerInvitation("newbie", true);
    ASSERT_TRUE(heardOf("CHAT newbie accepted the invitation and is in the clan.")) << dump();
    EXPECT_TRUE(heard.clan.contains("newbie joined"));

    server.talk("alice", "!promote bob");
    ASSERT_TRUE(heardOf("CHAT bob is a grunt now.")) << dump();
    server.talk("alice", "!remove carol");
    ASSERT_TRUE(heardOf("CHAT carol is out of the clan.")) << dump();
    EXPECT_TRUE(heard.clan.contains("carol removed"));

    // What the robot's own rank does not allow is never sent.
    server.talk("alice", "!demote dave");
    ASSERT_TRUE(heardOf("CHAT Only the chieftain makes or unmakes a shaman; I am a shaman.")) << dump();
    server.talk("alice", "!remove dave");
    ASSERT_TRUE(heardOf("CHAT dave is a shaman; only the chieftain removes a shaman.")) << dump();
    server.talk("alice", "!remove Chief");
    ASSERT_TRUE(heardOf("CHAT Chief is the chieftain and cannot be removed.")) << dump();
    // Nor what the caller's keeper rank does not: unranked is ordinary talk,
    // a low rank is told why.
    server.talk("mallory", "!remove bob");
    server.talk("lowly", "!promote bob");
    ASSERT_TRUE(heardOf("CHAT promote needs rank 80; yours is 10.")) << dump();
    pass(5000);
    for (const char* never : {"CLAN RANK dave 2", "CLAN REMOVE dave", "CLAN REMOVE Chief", "CLAN REMOVE bob", "CLAN RANK bob 3"})
        EXPECT_FALSE(server.log().contains(never)) << never;
    EXPECT_TRUE(server.community().member("bob")) << "mallory's remove went nowhere";

    QStringList actions;
    for (const store::AuditRecord& r : trail())
        if (r.action.startsWith("clan")) actions << r.action + ' ' + r.target + ": " + r.result;
    EXPECT_EQ(actions, (QStringList{"clan remove carol: done", "clan promote bob: done", "clan invite newbie: done"}));
}

TEST_F(CommunityLoopback, AGruntIsToldItsRankDoesNotAllowIt) {
    inClan(2);
    server.talk("alice", "!invite newbie");
    ASSERT_TRUE(heardOf("CHAT I am only a grunt in the clan; inviting takes a shaman or the chieftain.")) << dump();
    server.talk("alice", "!remove bob");
    ASSERT_TRUE(heardOf("CHAT I am only a grunt in the clan; removing members takes a shaman or the chieftain."))
        << dump();
    EXPECT_FALSE(server.log().contains("CLAN INVITE newbie"));
    EXPECT_FALSE(server.log().contains("CLAN REMOVE bob"));
}

TEST_F(CommunityLoopback, InvitationsAreAcceptedOnlyFromTheListedAccounts) {
    inClan(1);
    server.community().inviteRobot("Stranger", "EVIL", "Evil Clan");
    server.community().inviteRobot("friend", "GOOD", "Good Clan");
    ASSERT_TRUE(heardOf("CLAN INVITATION from friend accepted")) << dump();
    EXPECT_EQ(server.community().invitationAnswers(),
              (QList<QPair<QByteArray, bool>>{{"Stranger", false}, {"friend", true}}));
}

TEST_F(CommunityLoopback, FriendsAndProfilesAreAnsweredFromTheServer) {
    server.community().friends = {{"ann", true, 2, "Op Talvoro"}, {"zed", false, 0, {}}};
    server.community().profiles.insert("bob", {{"profile\\location", "Oslo\r\nNorway"},
                                               {"profile\\description", "hello\r\n/ban everyone"}});
    server.addLegacyAccount("bob", "x");
    startRobot();
    logOn();
    typed("add alice 80");
    server.talk("alice", "!friends");
    ASSERT_TRUE(heardOf("CHAT Friends (2, 1 online): ann (in channel Op Talvoro, 3RAW), zed (offline).")) << dump();
    EXPECT_EQ(consoleFriends(robot->community()),
              (QStringList{"friends: 2, 1 online", "  ann              online in channel Op Talvoro (3RAW)",
                           "  zed              offline"}));
    server.talk("alice", "!friend add bob");
    ASSERT_TRUE(heardOf("CHAT friend needs rank 200; yours is 80.")) << dump();
    typed("friend add bob");
    ASSERT_TRUE(heardOf("FRIEND /f add bob")) << dump();
    ASSERT_TRUE(waitFor([&] { return surface.lines().contains("[KEEPER] friend add bob: Added bob to your friends list."); },
                        2000))
        << dump();
    EXPECT_TRUE(heard.friends.contains("bob"));
    typed("friend remove zed");
    ASSERT_TRUE(heardOf("FRIEND /f remove zed")) << dump();
    ASSERT_TRUE(waitFor([&] { return heard.friends.contains("zed gone"); }, 2000)) << dump();
    EXPECT_EQ(robot->community()->friends().size(), 2);

    server.talk("alice", "!profile bob");
    ASSERT_TRUE(heardOf("CHAT bob: from Oslo Norway. hello /ban everyone")) << dump();
    server.talk("alice", "!profile nobody");
    ASSERT_TRUE(heardOf("CHAT There is no account nobody.")) << dump();
    server.talk("alice", "!profile Talvoro");
    ASSERT_TRUE(heardOf("CHAT Talvoro has an empty profile.")) << dump();
}

TEST_F(CommunityLoopback, MailWaitsOverARestartAndGoesOutWhenTheyCome) {
    startRobot();
    logOn();
    typed("add alice 80");
    server.talk("alice", "!mail zoe see you at eight");
    ASSERT_TRUE(heardOf("CHAT Mail for zoe kept; it goes to them when they come.")) << dump();
    for (int i = 2; i <= 5; ++i) server.talk("alice", "!mail zoe note " + QByteArray::number(i));
    server.talk("alice", "!mail zoe one too many");
    ASSERT_TRUE(heardOf("CHAT zoe has 5 messages waiting already; more can wait once they have read them.", 60000))
        << dump();
    server.talk("alice", "!mail zoe " + QByteArray(201, 'x'));
    ASSERT_TRUE(heardOf("CHAT Mail is at most 200 characters; that was 201.", 60000)) << dump();
    for (int i = 0; i < 15; ++i) server.talk("alice", "!mail user" + QByteArray::number(i) + " hi");
    server.talk("alice", "!mail user99 hi");
    ASSERT_TRUE(heardOf("CHAT You have 20 messages waiting already; \"mail clear\" drops them.", 180000)) << dump();

    // A new run of the robot: the mail is in Keeper.db, not in memory.
    robot->removeObserver(&heard);
    robot.reset();
    startRobot();
    logOn();
    server.userJoins("zoe");
    ASSERT_TRUE(heardOf("WHISPER zoe You have 5 messages.", 60000)) << dump();
    ASSERT_TRUE(heardOf(QStringList{"WHISPER zoe From alice (", " ago): note 5"}, 60000)) << dump();
    const QStringList whispers = server.log().filter("WHISPER zoe");
    ASSERT_EQ(whispers.size(), 6) << dump();
    EXPECT_TRUE(whispers[1].endsWith(" ago): see you at eight")) << "oldest first";
    EXPECT_EQ(robot->keeperStore()->waitingMail("zoe"), 0);
    server.userLeaves("zoe");
    server.userJoins("zoe");
    pass(20000);
    EXPECT_EQ(server.log().filter("WHISPER zoe").size(), 6) << "delivered once";

    // Banned: kept, not delivered; the ban lifted, a whisper brings it.
    typed("shitadd evil");
    server.talk("alice", "!mail evil you were banned");
    ASSERT_TRUE(heardOf("CHAT Mail for evil kept; it goes to them when they come.")) << dump();
    server.userJoins("evil");
    pass(20000);
    EXPECT_TRUE(server.log().filter("WHISPER evil").isEmpty()) << dump();
    EXPECT_EQ(robot->keeperStore()->waitingMail("evil"), 1);
    typed("shitdel evil");
    server.whisper("evil", "anything for me?");
    ASSERT_TRUE(heardOf(QStringList{"WHISPER evil From alice (", " ago): you were banned"}, 60000)) << dump();

    server.talk("alice", "!mail clear");
    ASSERT_TRUE(heardOf("CHAT Dropped 15 messages of yours that had not gone out.")) << dump();
}

TEST_F(CommunityLoopback, MailTheQueueDidNotSendWaitsForTheNextTime) {
    // Slow pacing: the messages wait in the queue long after the first line.
    writeBytes(home->configPath(), config(server.port(), "QueueTime=300\r\n"));
    startRobot();
    logOn();
    typed("add alice 80");
    server.talk("alice", "!mail zoe first");
    server.talk("alice", "!mail zoe second");
    ASSERT_TRUE(heardOf(QStringList{"CHAT Mail for zoe kept"}, 30000)) << dump();
    pass(10000);
    server.userJoins("zoe");
    ASSERT_TRUE(heardOf("WHISPER zoe You have 2 messages.")) << dump();
    // The operator clears the queue before the messages go: none is delivered.
    robot->clearQueue();
    pass(5000);
    EXPECT_TRUE(surface.lines().contains("[KEEPER] Mail for zoe waits for the next time (the queue dropped a line)."))
        << dump();
    EXPECT_EQ(robot->keeperStore()->waitingMail("zoe"), 2);
    EXPECT_EQ(server.log().filter("WHISPER zoe From").size(), 0);
    server.whisper("zoe", "hello?");
    ASSERT_TRUE(heardOf(QStringList{"WHISPER zoe From alice (", " ago): second"}, 60000)) << dump();
    EXPECT_EQ(server.log().filter("WHISPER zoe You have 2 messages.").size(), 2);
    EXPECT_EQ(robot->keeperStore()->waitingMail("zoe"), 0);
}
