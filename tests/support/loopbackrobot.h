// The whole robot logged on to the loopback server on 127.0.0.1, for every
// test that needs one: a Config.ini of the test's choosing, an engine that
// never answers (or the test's own), and waits that let the Qt event loop
// turn. Link talvoro_robot, talvoro_loopback and talvoro_testsupport.
#pragma once

#include "conversation.h"
#include "fakes.h"
#include "loopbackserver.h"
#include "manualclock.h"
#include "robot.h"
#include "silentengine.h"
#include "waitfor.h"
#include "../shell/shelltestutil.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace talvoro::testing {

// What a test may change of the robot it gets.
struct RobotSetup {
    QByteArray botType = "quiet";
    bool logging = false;
    bool reconnect = true;                    // [Stored] Reconnect
    QByteArray sections;                      // whole sections after the usual ones ("[Web]\r\n...")
    QStringList moreBotTypes;                 // further personality folders
    talk::ZorvaBinding::CreateEngine engine;  // empty: one that never answers
    std::function<void(const QString& home)> prepare; // before the robot is built
    std::function<void(Robot&)> beforeStart;          // built, not yet started
};

// The robot's Config.ini: logs on as Talvoro/Secret1 to 127.0.0.1:port with
// these [Stored] lines.
inline QByteArray linkConfig(uint16_t port, const QByteArray& storedLines, const QByteArray& botType = "quiet",
                             bool logging = false, bool reconnect = true, const QByteArray& sections = {}) {
    return "[Talvoro]\r\nUsername=Talvoro\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) + "\r\nHome=Op Talvoro\r\n[Stored]\r\nLogging=" +
           (logging ? "True" : "False") + "\r\nTray=True\r\nReconnect=" + (reconnect ? "True" : "False") +
           "\r\n" + storedLines +
           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nMaster=Boss\r\nTrigger=!\r\nBotType=" + botType +
           "\r\n[Versions]\r\nSTARVerbyte=D3\r\n" + sections;
}

// A robot on the loopback server; `clock` null runs it on the real clock.
struct LoggedOnRobot {
    LoggedOnRobot(const QByteArray& storedLines, ManualClock* clock, RobotSetup setup = {}) {
        EXPECT_TRUE(server.listen());
        server.addLegacyAccount("Talvoro", "Secret1");
        home = std::make_unique<HomeDir>(linkConfig(server.port(), storedLines, setup.botType, setup.logging,
                                                    setup.reconnect, setup.sections));
        QDir(home->path()).mkpath("BotType/" + QString::fromLatin1(setup.botType));
        for (const QString& other : setup.moreBotTypes) QDir(home->path()).mkpath("BotType/" + other);
        if (setup.prepare) setup.prepare(home->path());
        auto engine = setup.engine ? setup.engine
                                   : [](QString*) -> std::unique_ptr<talk::EngineObject> {
                                         return std::make_unique<SilentEngine>();
                                     };
        robot = std::make_unique<Robot>(
            surface, view, Robot::Options{home->path(), keys.path(), {}, engine, {}, clock, clock, [] { return 0.0; }});
        if (setup.beforeStart) setup.beforeStart(*robot);
        robot->start();
    }
    ~LoggedOnRobot() { robot.reset(); }

    bool loggedOn() { return robot->connections()[0].LoggedOn && server.clientInChat(); }
    void logOn() {
        robot->connect();
        ASSERT_TRUE(waitFor([&] { return loggedOn(); })) << dump();
    }
    qsizetype nullsReceived() const {
        qsizetype n = 0;
        for (const auto& r : server.received()) n += r.id == 0x00 ? 1 : 0;
        return n;
    }
    std::string dump() const {
        return (surface.lines().join("\n") + "\n--- server:\n" + server.log().join("\n")).toStdString();
    }

    LoopbackServer server;
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
};

} // namespace talvoro::testing
