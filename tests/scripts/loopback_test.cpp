// The example scripts in the whole robot on the loopback server: real
// sockets, the keeper with a real Keeper.db, the scripting host through the
// robot's port, on a manual clock the server's flood limits count on too.
#include "keeper.h"
#include "loopbackrobot.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

QByteArray config(uint16_t port) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Keep\r\n"
           "[Stored]\r\nLogging=False\r\nTray=True\r\nQueueAge=3600\r\n"
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nSTARVerbyte=D3\r\n"
           "[Keeper]\r\nEnabled=True\r\n"
           "[Scripts]\r\nEnabled=True\r\n";
}

struct ScriptsLoopback : ::testing::Test {
    void SetUp() override {
        server = std::make_unique<LoopbackServer>();
        ASSERT_TRUE(server->listen());
        server->addLegacyAccount("Talvoro", "Secret1");
        server->behaviour().channelUsers.clear(); // the robot comes first into Keep: tempOP
        server->behaviour().welcome.clear();
        server->behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        home = std::make_unique<HomeDir>(config(server->port()));
        QDir(home->path()).mkpath("BotType/quiet");
        QDir(home->path()).mkpath("scripts");
    }
    // An example script, switched on with these settings.
    void example(const QString& name, const QByteArray& settings) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(TALVORO_EXAMPLES "/") + name + ".lua",
                                home->path() + "/scripts/" + name + ".lua"));
        QFile ini(home->path() + "/scripts/" + name + ".ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Script]\r\nEnabled=True\r\n[Settings]\r\n" + settings);
    }
    void startRobot() {
        robot = std::make_unique<Robot>(
            surface, view,
            Robot::Options{home->path(), keys.path(), {},
                           [this](QString*) { return std::make_unique<SilentEngine>(engineAnswer); }, {}, &clock,
                           &clock, [] { return 0.0; }});
        robot->start();
        ASSERT_NE(robot->scripts(), nullptr) << dump();
        robot->actions().openConnection(0);
        ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server->clientInChat(); })) << dump();
        settle();
    }
    void TearDown() override { robot.reset(); }

    void settle() { waitFor([] { return false; }, 60); }
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 8);
        }
        settle();
    }
    bool serverSaid(const QString& line) {
        return waitFor(
            [&] {
                clock.advance(250);
                return server->log().contains(line);
            },
            3000);
    }
    void typed(const QString& command) { robot->actions().runCommand(command); }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server->log().join("\n")).toStdString();
    }

    QByteArray engineAnswer; // "": the engine never answers
    ManualClock clock{1000};
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
};

} // namespace

TEST_F(ScriptsLoopback, TriviaAsksScoresAndAnswersAChatter) {
    engineAnswer = "engine here";
    const auto engineLines = [&] { return server->log().filter(QRegularExpression("^CHAT engine here")).size(); };
    example("trivia", "shuffle=False\r\nanswer_time=30\r\npause=5\r\nrank=20\r\n");
    startRobot();
    pass(31000); // past the chat's quiet time after joining
    server->talk("alice", "hello there, how are you all doing today?");
    ASSERT_TRUE(waitFor([&] {
        clock.advance(250);
        return engineLines() == 1;
    })) << dump();
    server->talk("Boss", "!trivia start");
    ASSERT_TRUE(serverSaid("CHAT Question 1: What is the capital of France?")) << dump();
    pass(4000); // past the chat's spacing: the engine could answer again
    server->talk("alice", "Paris.");
    ASSERT_TRUE(serverSaid("CHAT alice got it: paris! (1 point)")) << dump();
    pass(4000);
    EXPECT_EQ(engineLines(), 1) << dump(); // the guess was the game's
    pass(6000);
    ASSERT_TRUE(serverSaid("CHAT Question 2: How many legs has a spider?")) << dump();
    pass(31000);
    ASSERT_TRUE(serverSaid("CHAT Time's up: the answer was 8.")) << dump();
    pass(6000);
    ASSERT_TRUE(serverSaid("CHAT Question 3: Which planet is known as the red planet?")) << dump();
    server->talk("bob", "mars");
    ASSERT_TRUE(serverSaid("CHAT bob got it: mars! (1 point)")) << dump();
    pass(3000);
    server->talk("alice", "trivia is fun"); // plain talk from an unranked chatter: no command
    server->talk("Boss", "!trivia score");
    ASSERT_TRUE(serverSaid("CHAT Scores: alice 1, bob 1")) << dump();
    server->talk("Boss", "!trivia stop");
    ASSERT_TRUE(serverSaid("CHAT Trivia stopped.")) << dump();
    const qsizetype asked = server->log().filter("CHAT Question ").size();
    pass(40000);
    EXPECT_EQ(server->log().filter("CHAT Question ").size(), asked) << dump(); // none after the stop
}

TEST_F(ScriptsLoopback, VoteKickKicksOnlyWhenEnoughRankedUsersVoted) {
    example("votekick", "votes=3\r\nwindow=120\r\nrank=10\r\n");
    startRobot();
    typed("add v1 10");
    typed("add v2 10");
    typed("add elder 50");
    for (const char* user : {"v1", "v2", "elder", "pest", "lurker"})
        server->userJoins(user);
    settle();
    const auto console = [&](const QString& line) {
        return waitFor([&] { return surface.lines().contains(QStringLiteral("[KEEPER] ") + line); }, 3000);
    };
    server->talk("lurker", "!votekick pest"); // no rank: not a vote
    typed("votekick pest");                   // the console's operator votes too
    ASSERT_TRUE(console("1 of 3 votes to kick pest.")) << dump();
    EXPECT_FALSE(surface.lines().join('\n').contains("table index is nil"));
    typed("votekick ghost"); // nobody of that name here
    ASSERT_TRUE(console("ghost is not in the channel.")) << dump();
    server->talk("v1", "!votekick Pest");
    ASSERT_TRUE(serverSaid("CHAT 2 of 3 votes to kick pest.")) << dump();
    pass(3000);
    server->talk("v1", "!votekick elder");
    ASSERT_TRUE(serverSaid("CHAT elder ranks too high to vote on.")) << dump();
    pass(3000);
    server->talk("v2", "!votekick pest");
    ASSERT_TRUE(serverSaid("KICKED pest")) << dump();
    EXPECT_FALSE(server->log().contains("KICKED lurker"));
    EXPECT_FALSE(server->log().contains("KICKED elder"));
    pass(2000);
    const auto trail = robot->keeperStore()->audit(10).value();
    ASSERT_FALSE(trail.isEmpty());
    EXPECT_EQ(trail.first().actor, "script:votekick");
    EXPECT_EQ(trail.first().action, "kick");
}

TEST_F(ScriptsLoopback, ReloadInTheChannelKeepsItAndDropsTheOldTimers) {
    example("announce", "minutes=1\r\nline1=Hello from the script\r\nrank=60\r\n");
    startRobot();
    pass(61000);
    ASSERT_EQ(server->log().count("CHAT Hello from the script"), 1) << dump();
    const qsizetype joins = server->log().filter("JOIN ").size();
    typed("script reload announce");
    settle();
    pass(61000);
    EXPECT_EQ(server->log().count("CHAT Hello from the script"), 2) << dump(); // not 3: the old timer went
    EXPECT_EQ(server->log().filter("JOIN ").size(), joins);
    EXPECT_TRUE(server->clientInChat());
    EXPECT_EQ(robot->status().channel, "Keep");
    const QList<ScriptInfo> list = robot->scripts()->scripts();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].state, "loaded");
}
