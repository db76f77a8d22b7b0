#include "conversation.h"
#include "fakes.h"
#include "robot.h"
#include "robotoptions.h"
#include "shelltestutil.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const QByteArray kConfig = "[Stored]\r\nLogging=False\r\nTray=True\r\n"
                           "[Commands]\r\nOperate=True\r\nUseFocus=False\r\nBotType=quiet\r\n";

// An engine that starts and answers nothing.
class QuietEngine : public talk::EngineObject {
public:
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray&, QByteArray*) override { return Done; }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray&) override { return Done; }
};

struct RobotFixture : ::testing::Test {
    HomeDir home{kConfig};
    bool personality = QDir(home.path()).mkpath("BotType/quiet");
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    Robot robot{surface, view,
                {home.path(), keys.path(), {},
                 [](QString*) { return std::make_unique<QuietEngine>(); }, {}}};
};

TEST(RobotNews, NoNewsNoticeWhenTheFrontEndFetchesNone) {
    HomeDir home{kConfig};
    QDir(home.path()).mkpath("BotType/quiet");
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    Robot::Options options{home.path(), keys.path(), {}, [](QString*) { return std::make_unique<QuietEngine>(); }, {}};
    options.news = false;
    Robot robot{surface, view, options};
    robot.start();
    EXPECT_FALSE(surface.lines().contains("[BOT] Grabbing news..."));
    EXPECT_TRUE(surface.lines().contains("[BOT] Loaded settings."));
}

TEST_F(RobotFixture, StartWritesTheBannerNewsNoticeAndLoads) {
    robot.bncsutilVersion = [] { return QString("1.4.0"); };
    robot.start();
    const QStringList lines = surface.lines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "Talvoro 2.0.0");
    EXPECT_EQ(lines[2], "[BOT] Grabbing news...");
    EXPECT_EQ(lines[3], "[BOT] Loaded settings.");
    EXPECT_TRUE(view.messageBoxes.isEmpty());
    EXPECT_TRUE(view.tray);
}

TEST_F(RobotFixture, LogonLibraryVersionIsCheckedCharacterByCharacter) {
    const std::pair<std::optional<QString>, bool> cases[] = {
        {QString("1.2.9"), true}, {QString("1.3.0"), false}, {QString("1.10.0"), true},
        {QString("2.0"), false},
    };
    for (const auto& [version, outdated] : cases) {
        view.messageBoxes.clear();
        robot.bncsutilVersion = [v = version] { return v; };
        robot.start();
        EXPECT_EQ(view.messageBoxes.contains("Your BNCSUtil version is outdated!"), outdated)
            << version->toStdString();
    }
    surface.clear();
    robot.bncsutilVersion = [] { return std::optional<QString>(); };
    robot.start();
    EXPECT_TRUE(surface.lines().first().startsWith("[BOT] The logon library"));
}

TEST_F(RobotFixture, ActionsReachTheConversationAndTheEngine) {
    robot.bncsutilVersion = [] { return QString("1.4.0"); };
    robot.start();
    ASSERT_NE(robot.conversation().binding.AIML(), nullptr);

    // "ver" reaches the queue; with no connection to take it, nothing is
    // counted as sent and the console says so.
    robot.actions().runCommand("ver");
    EXPECT_EQ(view.sent, 0);
    EXPECT_TRUE(surface.all.contains("[BOT] Not in chat: 1 line was not sent."));

    EXPECT_FALSE(robot.actions().isLoggedOn());
    robot.connections()[0].LoggedOn = true;
    EXPECT_TRUE(robot.actions().isLoggedOn());

    robot.actions().exitEngine();
    EXPECT_EQ(robot.conversation().binding.AIML(), nullptr);
}

TEST(RobotOptions, ParsesTheCommandLine) {
    const QString def = "http://127.0.0.1/news.txt";
    auto o = parseOptions({}, def);
    EXPECT_EQ(o.newsUrl, def);
    EXPECT_TRUE(o.home.isEmpty());
    EXPECT_TRUE(o.error.isEmpty());

    o = parseOptions({"--home", "/tmp/x", "--news-url", ""}, def);
    EXPECT_EQ(o.home, "/tmp/x");
    EXPECT_EQ(o.newsUrl, "");
    o = parseOptions({"--news-url=http://127.0.0.1:8/n", "--headless"}, def);
    EXPECT_EQ(o.newsUrl, "http://127.0.0.1:8/n");
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(parseOptions({"--help"}, def).help);
    EXPECT_FALSE(parseOptions({"--home"}, def).error.isEmpty());
    EXPECT_FALSE(parseOptions({"--bogus"}, def).error.isEmpty());
    EXPECT_TRUE(optionsHelp().contains("--news-url URL"));

    o = parseOptions({"--headless", "--connect", "--color=never"}, def);
    EXPECT_TRUE(o.connect);
    EXPECT_EQ(o.color, RobotOptions::Color::Never);
    EXPECT_FALSE(parseOptions({"--headless", "--color", "rainbow"}, def).error.isEmpty());
    o = parseOptions({"--connect"}, def); // the window connects at start too
    EXPECT_TRUE(o.connect);
    EXPECT_TRUE(o.error.isEmpty());
    EXPECT_TRUE(optionsHelp().contains("--connect"));
    EXPECT_FALSE(parseOptions({"--color=never"}, def).error.isEmpty()); // colours are the terminal's

    // --users: the rest is the users command's, --home excepted.
    o = parseOptions({"--users", "add", "--home", "/tmp/h", "foo", "10", "--connect"}, def);
    EXPECT_TRUE(o.error.isEmpty());
    EXPECT_TRUE(o.users);
    EXPECT_EQ(o.home, "/tmp/h");
    EXPECT_EQ(o.usersArgs, QStringList({"add", "foo", "10", "--connect"}));
    o = parseOptions({"--home=/tmp/g", "--users", "list"}, def);
    EXPECT_EQ(o.home, "/tmp/g");
    EXPECT_EQ(o.usersArgs, QStringList({"list"}));
}

} // namespace
