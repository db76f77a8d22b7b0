// The robot behind its window, as the program composes them, against the
// loopback Battle.net server in the same process: the Connect menu logs on,
// the send box talks, channel talk is answered and Exit releases the engine.
#include "conversation.h"
#include "endingsignals.h"
#include "loopbackserver.h"
#include "mainwindow.h"
#include "processdriver.h"
#include "robot.h"
#include "velwinengine.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <csignal>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// The whole entry must equal `line`, so text that merely contains it does not count. Entries
// before index `from` are skipped.
bool serverSaid(const LoopbackServer& server, const QString& line, int from = 0) {
    const QStringList& log = server.log();
    for (int i = from; i < log.size(); ++i)
        if (log[i] == line) return true;
    return false;
}

// Robot, window and server share this one thread's event loop, so each wait goes through qWaitFor,
// which keeps all of them running.
TEST(WindowEndToEnd, ConnectMenuLogsOnTheSendBoxTalksAndExitReleasesTheEngine) {
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/Logs"));
    ASSERT_TRUE(copyTree(E2E_PERSONALITY, home + "/BotType/default"));
    QString config = readFile(E2E_SHIPPED_CONFIG);
    // The port can be read only after listen() has succeeded. setKey swaps the whole `Server=`
    // line and returns the text unchanged if the key is not there.
    config = setKey(config, "Server", QString("127.0.0.1:%1").arg(server.port()));
    config = setKey(config, "Username", "WindowBot");
    config = setKey(config, "Password", "secret3");
    QFile file(home + "/Config.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config.toLatin1());
    // Closing flushes the buffered text to disk; the robot made below would otherwise find an
    // incomplete file.
    file.close();

    MainWindow window([] { return false; });
    QStringList boxes;
    // Messages are collected here, so a failed start can print them with the assertion. This is
    // set before the robot exists, so nothing it reports is missed.
    window.showMessage = [&](const QString& text) { boxes << text; };
    // Declared after the window it refers to, so it is destroyed first.
    Robot robot(window.consoleSurface(), window,
                {home, tmp.path() + "/keys", {}, talk::VelwinEngine::creator(E2E_VELWIN), {}});
    window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(), &robot});
    robot.start();
    ASSERT_NE(robot.conversation().binding.AIML(), nullptr) << boxes.join("\n").toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();

    window.menuAction("mnuBarConnect")->trigger();
    // Both ends must agree: the robot counts itself logged on and the server sees the client in
    // the chat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return robot.actions().isLoggedOn() && server.clientInChat(); }, kWaitMs))
        << window.console()->toPlainText().toStdString();
    EXPECT_TRUE(window.console()->toPlainText().contains("[BNET] Logged in."));

    // Enter in the send box says the line in the channel.
    window.sendBox()->setPlainText("hello from the window");
    // The box must be empty as soon as the key event returns; only the line's arrival at the
    // server is waited for.
    QTest::keyClick(window.sendBox(), Qt::Key_Return);
    EXPECT_TRUE(window.sendBox()->toPlainText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverSaid(server, "CHAT hello from the window"); }, kWaitMs));

    // Channel talk is answered once the join guard has passed.
    const int from = int(server.log().size());
    // Looks only at entries from `from` on, so the send box's own CHAT line, already in the log,
    // is not taken for an answer.
    auto answered = [&] {
        for (int i = from; i < server.log().size(); ++i)
            if (server.log()[i].startsWith("CHAT ")) return true;
        return false;
    };
    // Talk that comes before the guard has passed gets no answer, so Alice repeats herself: a new
    // line about every 5 seconds for up to 60 seconds, ending at the first answer.
    QDeadlineTimer deadline(kWaitMs * 3);
    while (!answered() && !deadline.hasExpired()) {
        server.talk("Alice", "hello there, how are you?");
        static_cast<void>(QTest::qWaitFor(answered, 5000));
    }
    ASSERT_TRUE(answered()) << window.console()->toPlainText().toStdString();
    // One line from the send box plus at least one answer; repeated talk may have drawn more.
    EXPECT_GE(window.sentCount(), 2);

    // The robot is still alive here, so it is Exit and not a destructor that lets go of the
    // engine, and it does so before trigger() returns.
    window.menuAction("mnuExit")->trigger();
    EXPECT_EQ(robot.conversation().binding.AIML(), nullptr);
}

// A home for a window robot logged on to `server` as `user`; extra keys
// for [Stored] are set as given.
QString makeHome(const QTemporaryDir& tmp, const LoopbackServer& server, const QString& user,
                 const QList<QPair<QString, QString>>& keys = {}) {
    // Returns an empty string when a directory, the copy or the config file cannot be made.
    const QString home = tmp.path() + "/home";
    if (!QDir().mkpath(home + "/Logs") || !copyTree(E2E_PERSONALITY, home + "/BotType/default")) return {};
    QString config = readFile(E2E_SHIPPED_CONFIG);
    config = setKey(config, "Server", QString("127.0.0.1:%1").arg(server.port()));
    config = setKey(config, "Username", user);
    config = setKey(config, "Password", "secret3");
    // Applied last, so a key given here also replaces the server, user or password set above.
    for (const auto& k : keys) config = setKey(config, k.first, k.second);
    QFile file(home + "/Config.ini");
    if (!file.open(QIODevice::WriteOnly)) return {};
    // The file is flushed and closed by its destructor on return, before the caller can start a
    // robot on this home.
    file.write(config.toLatin1());
    return home;
}

TEST(WindowEndToEnd, AfterTheServerDropsTheLinkNothingIsShownOrLoggedAsSaid) {
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir tmp;
    // Long written waits, so lines are still queued when the link drops.
    const QString home = makeHome(tmp, server, "DropBot", {{"QueueTime", "200"}});
    ASSERT_FALSE(home.isEmpty());
    MainWindow window([] { return false; });
    window.showMessage = [](const QString&) {};
    Robot robot(window.consoleSurface(), window,
                {home, tmp.path() + "/keys", {}, talk::VelwinEngine::creator(E2E_VELWIN), {}});
    window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(), &robot});
    robot.start();
    window.menuAction("mnuBarConnect")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return robot.actions().isLoggedOn() && server.clientInChat(); }, kWaitMs));

    // Four lines are queued, counting the whisper below. One goes out before the drop, which
    // leaves the 3 that the console message must report. The unsent ones all contain "held", so
    // one search finds any of them.
    for (const char* line : {"said first", "held second", "held third"})
        robot.actions().sendReply(line, false, "");
    robot.actions().sendReply("held whisper", true, "alice");
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverSaid(server, "CHAT said first"); }, kWaitMs));
    // Dropped only once the first line has reached the server; an earlier drop would make the
    // counts below depend on timing.
    server.drop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !robot.actions().isLoggedOn(); }, kWaitMs));
    // The absence of a line cannot be waited for, so late events get a fixed time to show or log
    // something wrong.
    QTest::qWait(200);

    const QString console = window.console()->toPlainText();
    EXPECT_TRUE(console.contains("[BOT] The connection closed: 3 queued lines were not sent.")) << console.toStdString();
    EXPECT_FALSE(console.contains("held")) << console.toStdString();
    EXPECT_EQ(window.sentCount(), 1);
    const QDir logs(home + "/Logs");
    QString log;
    // Joins every file in the directory, so the checks do not depend on how the logs are named.
    for (const QString& name : logs.entryList(QDir::Files)) log += readFile(logs.filePath(name));
    EXPECT_TRUE(log.contains("<DropBot> said first")) << log.toStdString();
    EXPECT_FALSE(log.contains("held")) << log.toStdString();

    // Nothing stale goes out on the next logon.
    const int from = int(server.log().size());
    window.menuAction("mnuBarConnect")->trigger();
    // The logged-on state was seen to end above, so this can only be satisfied by the new session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return robot.actions().isLoggedOn() && server.clientInChat(); }, kWaitMs));
    QTest::qWait(500);
    for (int i = from; i < server.log().size(); ++i)
        EXPECT_FALSE(server.log()[i].contains("held")) << server.log()[i].toStdString();
    window.menuAction("mnuExit")->trigger();
}

TEST(WindowEndToEnd, EndingSignalsCloseTheWindowLikeExitAndReleaseTheEngine) {
    // Each signal gets its own home, server, window and robot, since the first one ends its
    // robot's engine.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        QTemporaryDir tmp;
        LoopbackServer server;
        ASSERT_TRUE(server.listen());
        const QString home = makeHome(tmp, server, "SignalBot");
        MainWindow window([] { return false; });
        window.showMessage = [](const QString&) {};
        Robot robot(window.consoleSurface(), window,
                    {home, tmp.path() + "/keys", {}, talk::VelwinEngine::creator(E2E_VELWIN), {}});
        window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(), &robot});
        // Must be in place before raise(): the default action of both signals would end the whole
        // test process. It is declared after the window its callback uses, so it goes first.
        EndingSignals endingSignals([&window] { window.closeProgram(); });
        robot.start();
        // A window never shown would also be invisible, and the check at the end would prove
        // nothing.
        window.show();
        ASSERT_NE(robot.conversation().binding.AIML(), nullptr);
        ::raise(signal); // the process goes on: the handler only notes it
        // The close runs later from the event loop, so the release is waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return robot.conversation().binding.AIML() == nullptr; }, kWaitMs));
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace

int main(int argc, char** argv) {
    // Test discovery runs without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need an application object, so it is built before any test runs and outlives them
    // all. The platform is read during construction, which is why the variable is set first.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
