// The whole robot reconnecting against the loopback server on 127.0.0.1:
// real sockets and logon library, waits on a manual clock (no jitter).
#include "loopbackrobot.h"
#include "reconnectpolicy.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {


// Lets the loop run a little so that anything that would still happen does.
void settle() { waitFor([] { return false; }, 200); }


QByteArray config(uint16_t port, const QByteArray& reconnectLine) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Op Talvoro\r\n"
           "[Stored]\r\nLogging=False\r\nTray=True\r\n" +
           reconnectLine +
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nSTARVerbyte=D3\r\n";
}

constexpr uint32_t kHour = 60 * 60 * 1000;

struct Reconnect : ::testing::Test {
    explicit Reconnect(const QByteArray& reconnectLine = "Reconnect=True\r\n") {
        server = std::make_unique<LoopbackServer>();
        EXPECT_TRUE(server->listen());
        port = server->port();
        server->addLegacyAccount("Talvoro", "Secret1");
        home = std::make_unique<HomeDir>(config(port, reconnectLine));
        QDir(home->path()).mkpath("BotType/quiet");
        robot = std::make_unique<Robot>(
            surface, view,
            Robot::Options{home->path(), keys.path(), {}, [](QString*) { return std::make_unique<SilentEngine>(); },
                           {}, &clock, &clock, [] { return 0.0; }});
        robot->start();
    }
    ~Reconnect() override { robot.reset(); }

    bool loggedOn() { return robot->connections()[0].LoggedOn; }
    void logOn() {
        robot->actions().openConnection(0);
        ASSERT_TRUE(waitFor([&] { return loggedOn() && server->clientInChat(); })) << dump();
    }
    qsizetype count(const QString& line) const { return surface.lines().count(line); }
    bool sees(const QString& line) {
        return waitFor([&] { return surface.lines().contains(line); });
    }
    // The attempt comes exactly when the wait ends on the manual clock.
    void expectAttemptAfter(int ms, int attempt) {
        const QString line = QString("[BOT] Reconnecting, attempt %1.").arg(attempt);
        const qsizetype before = count(line);
        clock.advance(uint32_t(ms - 1));
        settle();
        EXPECT_EQ(count(line), before) << dump();
        clock.advance(1);
        EXPECT_EQ(count(line), before + 1) << dump();
    }
    std::string dump() const { return surface.lines().join("\n").toStdString(); }

    ManualClock clock;
    std::unique_ptr<LoopbackServer> server;
    uint16_t port = 0;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
};

TEST_F(Reconnect, ComesBackAfterTheServerClosesAndRestarts) {
    logOn();
    server.reset(); // closes the link and stops listening
    ASSERT_TRUE(sees("[BOT] Reconnecting in 5 seconds (attempt 1).")) << dump();
    EXPECT_EQ(surface.lines().mid(surface.lines().size() - 3),
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed.",
                           "[BOT] Reconnecting in 5 seconds (attempt 1)."}));
    // Nobody listens: each attempt fails at once and waits twice as long.
    expectAttemptAfter(5000, 1);
    ASSERT_TRUE(sees("[BOT] Reconnecting in 10 seconds (attempt 2).")) << dump();
    expectAttemptAfter(10000, 2);
    ASSERT_TRUE(sees("[BOT] Reconnecting in 20 seconds (attempt 3).")) << dump();

    server = std::make_unique<LoopbackServer>();
    ASSERT_TRUE(server->listen(port));
    server->addLegacyAccount("Talvoro", "Secret1");
    expectAttemptAfter(20000, 3);
    ASSERT_TRUE(waitFor([&] { return loggedOn() && server->clientInChat(); })) << dump();
    EXPECT_EQ(count("[BNET] Logged in."), 2);

    // A logon that held a minute starts the waits again from 5 seconds.
    clock.advance(60 * 1000);
    server->drop();
    ASSERT_TRUE(waitFor([&] { return count("[BOT] Reconnecting in 5 seconds (attempt 1).") == 2; })) << dump();
    expectAttemptAfter(5000, 1);
    ASSERT_TRUE(waitFor([&] { return loggedOn(); })) << dump();
}

TEST_F(Reconnect, AWrongPasswordIsNotTriedAgain) {
    server->addLegacyAccount("Talvoro", "other");
    robot->actions().openConnection(0);
    ASSERT_TRUE(sees("[BOT] Not reconnecting: wrong password. Choose Connect once that is mended.")) << dump();
    clock.advance(kHour);
    settle();
    EXPECT_EQ(count("[BOT] Connecting socket..."), 1);
    EXPECT_EQ(surface.lines().filter("Reconnecting").size(), 0) << dump();
    EXPECT_EQ(server->log().filter("LOGON").size(), 1) << server->log().join("\n").toStdString();
}

TEST_F(Reconnect, DisconnectStopsRetryingUntilTheNextConnect) {
    struct Case {
        const char* name;
        bool waiting; // disconnect while waiting, else while in chat
        std::function<void(Reconnect&)> disconnect;
    };
    const Case cases[] = {
        {"menu while waiting", true, [](Reconnect& t) { t.robot->actions().closeConnection(0); }},
        {"menu in chat", false, [](Reconnect& t) { t.robot->actions().closeConnection(0); }},
        {"master's command", false, [](Reconnect& t) { t.server->talk("Boss", "!disconnect"); }},
        {"typed command", false, [](Reconnect& t) { t.robot->actions().runCommand("disconnect"); }},
    };
    for (const auto& c : cases) {
        logOn();
        const qsizetype connects = count("[BOT] Connecting socket...");
        const qsizetype stopped = count("[BOT] Reconnecting stopped.");
        if (c.waiting) {
            server->drop();
            ASSERT_TRUE(waitFor([&] { return robot->reconnect().waiting(); })) << c.name << dump();
        }
        c.disconnect(*this);
        ASSERT_TRUE(waitFor([&] { return !loggedOn() && !robot->reconnect().waiting(); })) << c.name;
        EXPECT_EQ(count("[BOT] Reconnecting stopped.") - stopped, c.waiting ? 1 : 0) << c.name;
        clock.advance(kHour);
        settle();
        EXPECT_EQ(count("[BOT] Connecting socket..."), connects) << c.name << "\n" << dump();
        EXPECT_FALSE(loggedOn()) << c.name;
    }
    // Connect arms it again.
    logOn();
    server->drop();
    EXPECT_TRUE(waitFor([&] { return robot->reconnect().waiting(); }));
}

// Config.ini files from before the setting, and the setting off.
struct WithoutReconnect : Reconnect, ::testing::WithParamInterface<const char*> {
    WithoutReconnect() : Reconnect(GetParam()) {}
};

TEST_P(WithoutReconnect, ADroppedLinkStaysClosed) {
    logOn();
    const QStringList before = surface.lines();
    server->drop();
    ASSERT_TRUE(waitFor([&] { return !loggedOn(); }));
    settle();
    clock.advance(kHour);
    settle();
    EXPECT_EQ(surface.lines().mid(before.size()),
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed."}));
    // A refusal says nothing more than it always did.
    server->addLegacyAccount("Talvoro", "other");
    const qsizetype lines = surface.lines().size();
    robot->actions().openConnection(0);
    ASSERT_TRUE(sees("[BNET] Invalid password."));
    settle();
    EXPECT_EQ(surface.lines().last(), "[BOT] Socket closed.");
    EXPECT_EQ(surface.lines().mid(lines).filter("reconnect", Qt::CaseInsensitive).size(), 0) << dump();
}

INSTANTIATE_TEST_SUITE_P(Setting, WithoutReconnect,
                         ::testing::Values("", "Reconnect=False\r\n", "Reconnect=\r\n"));

} // namespace
