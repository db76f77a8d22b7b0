// The whole robot keeping a channel on the loopback server over 127.0.0.1:
// real sockets, the real logon library and a real Keeper.db, waits on a
// manual clock that the server's flood limits count on too.
#include "keeper.h"
#include "keeperstore.h"
#include "loopbackrobot.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {



QByteArray config(uint16_t port, bool keeper) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Keep\r\n"
           "[Stored]\r\nLogging=False\r\nTray=True\r\nQueueAge=3600\r\n"
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nSTARVerbyte=D3\r\n"
           "[Keeper]\r\nEnabled=" +
           QByteArray(keeper ? "True" : "False") + "\r\n";
}

struct KeeperLoopback : ::testing::Test {
    void SetUp() override {
        server = std::make_unique<LoopbackServer>();
        ASSERT_TRUE(server->listen());
        server->addLegacyAccount("Talvoro", "Secret1");
        server->behaviour().channelUsers.clear(); // the robot comes first into Keep
        server->behaviour().welcome.clear();
        server->behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        home = std::make_unique<HomeDir>(config(server->port(), true));
        QDir(home->path()).mkpath("BotType/quiet");
    }
    void startRobot() {
        robot = std::make_unique<Robot>(
            surface, view,
            Robot::Options{home->path(), keys.path(), {}, [](QString*) { return std::make_unique<SilentEngine>("hello there"); },
                           {}, &clock, &clock, [] { return 0.0; }});
        robot->start();
    }
    void TearDown() override { robot.reset(); }

    void logOn() {
        robot->actions().openConnection(0);
        ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server->clientInChat(); })) << dump();
        settle();
    }
    void settle() { waitFor([] { return false; }, 60); }
    // Time passes for the robot and the server's quota alike, in steps the
    // sockets can follow.
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 8);
        }
        settle();
    }
    bool serverSaid(const QString& line) {
        return waitFor([&] { return server->log().contains(line); }, 2000);
    }
    void typed(const QString& command) { robot->actions().runCommand(command); }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server->log().join("\n")).toStdString();
    }

    ManualClock clock{1000};
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
};

} // namespace

TEST_F(KeeperLoopback, TempOpKicksButCannotBanAnOpBansAndTheListOutlivesTheChannel) {
    startRobot();
    ASSERT_NE(robot->keeper(), nullptr) << dump();
    logOn();
    // First into an empty channel: tempOP, so a ban becomes a kick.
    EXPECT_EQ(server->robotFlags(), 0x02u);
    EXPECT_TRUE(robot->keeper()->powers().kick);
    EXPECT_FALSE(robot->keeper()->powers().ban);
    server->userJoins("mallory");
    settle();
    typed("ban mallory spam");
    ASSERT_TRUE(serverSaid("KICKED mallory")) << dump();
    EXPECT_TRUE(server->banList("Keep").isEmpty());
    pass(1000);
    auto trail = robot->keeperStore()->audit(10).value();
    ASSERT_FALSE(trail.isEmpty());
    EXPECT_EQ(trail.first().action, "kick");
    EXPECT_EQ(trail.first().result, "done: mallory has been kicked by Talvoro (spam).");

    // A /ban the robot is not allowed is refused by the server, and said so.
    typed("say /ban mallory");
    ASSERT_TRUE(serverSaid("ERROR You have to be at least a Channel Operator to use this command.")) << dump();
    pass(7000);
    typed("say /designate bob"); // no such thing on this server
    ASSERT_TRUE(serverSaid("ERROR Unknown command.")) << dump();

    // An admin makes the robot an operator: its own list goes to the server.
    pass(7000);
    server->setRobotFlags(0x08);
    pass(1000);
    ASSERT_TRUE(serverSaid("BANNED mallory in Keep")) << dump();
    server->userJoins("mallory");
    settle();
    EXPECT_TRUE(server->refusedJoins().contains("mallory"));

    // Everyone leaves and the channel goes, with the server's ban list; the
    // robot comes back (a configured operator of Keep now) and bans again.
    server->behaviour().channelFlags.insert("keep", 0x08);
    typed("rejoin");
    ASSERT_TRUE(serverSaid("BANLIST LOST Keep")) << dump();
    pass(8000);
    ASSERT_TRUE(waitFor([&] { return server->banList("Keep") == QStringList{"mallory"}; })) << dump();
    EXPECT_EQ(server->log().count("BANNED mallory in Keep"), 2);
    EXPECT_FALSE(server->log().contains("FLOOD refused"));
}

TEST_F(KeeperLoopback, ARaidUnderProtectIsBannedWithinTheServersQuota) {
    startRobot();
    server->behaviour().channelFlags.insert("keep", 0x08);
    logOn();
    ASSERT_TRUE(robot->keeper()->powers().ban);
    typed("safeadd friend");
    typed("protect on");
    for (int i = 0; i < 30; ++i) server->userJoins(i == 10 ? QByteArray("friend") : "raider" + QByteArray::number(i));
    server->talk("Boss", "!say done");
    settle();
    pass(70000);
    ASSERT_TRUE(serverSaid("CHAT done")) << dump();
    QStringList banned = server->banList("Keep");
    EXPECT_EQ(banned.size(), 29) << dump();
    EXPECT_FALSE(banned.contains("friend"));
    EXPECT_EQ(server->behaviour().channelUsers, QStringList{"friend"});
    EXPECT_FALSE(server->log().contains("FLOOD refused")) << dump();
    // The chatter went after the last ban.
    EXPECT_GT(server->log().indexOf("CHAT done"), server->log().lastIndexOf(QRegularExpression("^BANNED raider")));
}

TEST_F(KeeperLoopback, ADamagedKeeperDbLeavesTheRobotChattingWithOneClearLine) {
    const QByteArray garbage = QByteArray("this is not a database\n").repeated(200);
    writeBytes(home->path() + "/Keeper.db", garbage);
    startRobot();
    EXPECT_EQ(robot->keeper(), nullptr);
    EXPECT_EQ(robot->keeperStore(), nullptr);
    const QStringList lines = surface.lines().filter("[KEEPER]");
    ASSERT_EQ(lines.size(), 1) << dump();
    EXPECT_TRUE(lines.first().startsWith("[KEEPER] The channel keeper is off:")) << lines.first().toStdString();
    logOn();
    server->talk("Boss", "!say still here");
    ASSERT_TRUE(serverSaid("CHAT still here")) << dump();
    pass(30000); // past the guard after entering the channel
    server->talk("alice", "hi robot");
    pass(3000);
    ASSERT_TRUE(serverSaid("CHAT hello there")) << dump();
    EXPECT_EQ(fileBytes(home->path() + "/Keeper.db"), garbage); // nothing rewritten
}
