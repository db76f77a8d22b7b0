// The robot behind its window, as the program composes them, against the
// loopback Battle.net server in the same process: the Connect menu logs on,
// the send box talks, channel talk is answered and Exit releases the engine.
#include "conversation.h"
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

using namespace talvoro;
using namespace talvoro::testing;

namespace {

bool serverSaid(const LoopbackServer& server, const QString& line, int from = 0) {
    const QStringList& log = server.log();
    for (int i = from; i < log.size(); ++i)
        if (log[i] == line) return true;
    return false;
}

TEST(WindowEndToEnd, ConnectMenuLogsOnTheSendBoxTalksAndExitReleasesTheEngine) {
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    QTemporaryDir tmp;
    const QString home = tmp.path() + "/home";
    ASSERT_TRUE(QDir().mkpath(home + "/Logs"));
    ASSERT_TRUE(copyTree(E2E_PERSONALITY, home + "/BotType/default"));
    QString config = readFile(E2E_SHIPPED_CONFIG);
    config = setKey(config, "Server", QString("127.0.0.1:%1").arg(server.port()));
    config = setKey(config, "Username", "WindowBot");
    config = setKey(config, "Password", "secret3");
    QFile file(home + "/Config.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(config.toLatin1());
    file.close();

    MainWindow window([] { return false; });
    QStringList boxes;
    window.showMessage = [&](const QString& text) { boxes << text; };
    Robot robot(window.consoleSurface(), window,
                {home, tmp.path() + "/keys", {}, talk::VelwinEngine::creator(E2E_VELWIN), {}});
    window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(), &robot.actions(),
                   [&robot] { robot.loadConfig(); }});
    robot.start();
    ASSERT_NE(robot.conversation().binding.AIML(), nullptr) << boxes.join("\n").toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();

    window.menuAction("mnuBarConnect")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return robot.actions().isLoggedOn() && server.clientInChat(); }, kWaitMs))
        << window.console()->toPlainText().toStdString();
    EXPECT_TRUE(window.console()->toPlainText().contains("[BNET] Logged in."));

    // Enter in the send box says the line in the channel.
    window.sendBox()->setPlainText("hello from the window");
    QTest::keyClick(window.sendBox(), Qt::Key_Return);
    EXPECT_TRUE(window.sendBox()->toPlainText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return serverSaid(server, "CHAT hello from the window"); }, kWaitMs));

    // Channel talk is answered once the join guard has passed.
    const int from = int(server.log().size());
    auto answered = [&] {
        for (int i = from; i < server.log().size(); ++i)
            if (server.log()[i].startsWith("CHAT ")) return true;
        return false;
    };
    QDeadlineTimer deadline(kWaitMs * 3);
    while (!answered() && !deadline.hasExpired()) {
        server.talk("Alice", "hello there, how are you?");
        static_cast<void>(QTest::qWaitFor(answered, 5000));
    }
    ASSERT_TRUE(answered()) << window.console()->toPlainText().toStdString();
    EXPECT_GE(window.sentCount(), 2);

    window.menuAction("mnuExit")->trigger();
    EXPECT_EQ(robot.conversation().binding.AIML(), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Test discovery runs without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
