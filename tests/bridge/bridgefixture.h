// The whole robot on the loopback Battle.net server with the keeper on and
// a real Keeper.db, on a manual clock the server's flood limits count on
// too, for the bridge's tests: the rules over a fake network (FakeNetwork)
// and the IRC client against a real ngircd.
#pragma once

#include "bridge.h"
#include "keeper.h"
#include "keeperstore.h"
#include "loopbackrobot.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace talvoro::testing {

// A network that records what it is given and says what the test tells it.
class FakeNetwork : public bridge::BridgeNetwork {
  public:
    FakeNetwork(QString name, bool authenticated) : name_(std::move(name)), authenticated_(authenticated) {}
    QString name() const override { return name_; }
    void start() override {
        started = true;
        if (stateChanged) stateChanged(bridge::NetState::Up, {});
    }
    void stop() override { started = false; }
    bridge::NetState state() const override { return started ? bridge::NetState::Up : bridge::NetState::Off; }
    QString detail() const override { return QStringLiteral("#fake on fake.example"); }
    void send(const QStringList& lines) override {
        sent += lines;
        ++sends;
    }
    // Marks what it escapes, so a test sees that the rules asked.
    QString escape(const QString& text) const override {
        QString t = text;
        return t.replace(QLatin1Char('@'), QStringLiteral("(at)"));
    }
    qint64 dropped() const override { return 0; }
    bool idsAuthenticated() const override { return authenticated_; }

    void say(const QString& author, const QString& id, const QString& text, bool emote = false, bool self = false,
             bool bot = false) {
        bridge::RemoteLine line;
        line.author = author;
        line.authorId = id;
        line.text = text;
        line.emote = emote;
        line.fromSelf = self;
        line.fromBot = bot;
        if (heard) heard(line);
    }

    QStringList sent;
    int sends = 0;
    bool started = false;

  private:
    QString name_;
    bool authenticated_;
};

inline QByteArray bridgeConfig(uint16_t port, const QByteArray& sections = {}) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Keep\r\n"
           "[Stored]\r\nLogging=False\r\nTray=True\r\nReconnect=True\r\nQueueAge=3600\r\n"
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n"
           "[Versions]\r\nSTARVerbyte=D3\r\n"
           "[Keeper]\r\nEnabled=True\r\n" +
           sections;
}

struct RobotOnLoopback : ::testing::Test {
    // sections: [IRC] and the like, after the usual ones.
    void startRobot(const QByteArray& sections = {}) {
        server = std::make_unique<LoopbackServer>();
        ASSERT_TRUE(server->listen());
        server->addLegacyAccount("Talvoro", "Secret1");
        server->behaviour().channelUsers.clear(); // the robot comes first into Keep: tempOP
        server->behaviour().welcome.clear();
        server->behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        home = std::make_unique<HomeDir>(bridgeConfig(server->port(), sections));
        QDir(home->path()).mkpath("BotType/quiet");
        if (prepareHome) prepareHome(home->path());
        robot = std::make_unique<Robot>(surface, view,
                                        Robot::Options{home->path(), keys.path(), {},
                                                       [](QString*) { return std::make_unique<SilentEngine>(); }, {},
                                                       &clock, &clock, [] { return 0.0; }});
        robot->start();
        robot->actions().openConnection(0);
        ASSERT_TRUE(waitFor([&] { return robot->connections()[0].LoggedOn && server->clientInChat(); })) << dump();
        settle();
    }
    void TearDown() override { robot.reset(); }

    void settle() { waitFor([] { return false; }, 60); }
    // Time passes for the robot and the server's quota alike, in steps the sockets can follow.
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 250) {
            clock.advance(250);
            waitFor([] { return false; }, 8);
        }
        settle();
    }
    bool until(const std::function<bool()>& done, int ms = 5000) {
        return waitFor(
            [&] {
                clock.advance(100);
                return done();
            },
            ms);
    }
    bool serverSaid(const QString& line) { return until([&] { return server->log().contains(line); }); }
    bool consoleHas(const QString& part) {
        return until([&] { return surface.all.contains(part); });
    }
    void typed(const QString& command) { robot->actions().runCommand(command); }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server->log().join("\n")).toStdString();
    }

    std::function<void(const QString& home)> prepareHome;
    ManualClock clock{1000};
    std::unique_ptr<LoopbackServer> server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
};

} // namespace talvoro::testing
