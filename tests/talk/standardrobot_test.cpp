// The robot on the loopback server with an AIML 2.0 personality in the
// standard mode and the real engine: a pattern with a set answers, and a
// category taught with <learnf> still answers after the robot restarts.
#include "loopbackrobot.h"
#include "velwinengine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A personality folder "aiml2": its AIML, a set beside it, the init file.
void writePersonality(const QString& home) {
    const QString p = home + "/BotType/aiml2";
    writeFile(p + "/aiml/bot.aiml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><aiml version=\"2.0\">"
              "<category><pattern>I LIKE <set>color</set></pattern><template>Me too, <star/> is nice.</template></category>"
              "<category><pattern>REMEMBER * IS *</pattern><template><learnf><category><pattern>WHAT IS <eval><star/></eval>"
              "</pattern><template><eval><star index=\"2\"/></eval>, I was told.</template></category></learnf>Noted.</template></category>"
              "<category><pattern>WHAT IS *</pattern><template>No idea.</template></category>"
              "</aiml>");
    writeFile(p + "/sets/color.txt", "red\ndark blue\n");
    writeFile(p + "/data/aiml.txt", "aiml/bot.aiml\n");
    writeFile(p + "/data/zorva.ini", "aimlmode=standard\naimlfile=data/aiml.txt\nsessions=yes\n");
    writeFile(p + "/log/localuser.txt", "\n");
}

class StandardRobot {
public:
    // `keys`: the password vault, kept across a restart as the home is.
    StandardRobot(LoopbackServer& server, HomeDir& home, const QString& keys, ManualClock& clock, const QString& library)
        : server_(server) {
        robot_ = std::make_unique<Robot>(surface_, view_,
                                         Robot::Options{home.path(), keys, {}, talk::VelwinEngine::creator(library.toStdString()),
                                                        {}, &clock, &clock, [] { return 0.0; }});
        robot_->start();
        robot_->actions().openConnection(0);
    }
    bool loggedOn() { return robot_->connections()[0].LoggedOn && server_.clientInChat(); }
    std::string dump() const { return (surface_.lines().join("\n") + "\n--- server:\n" + server_.log().join("\n")).toStdString(); }

private:
    LoopbackServer& server_;
    TextSurface surface_;
    RecordingView view_;
    std::unique_ptr<Robot> robot_;
};

TEST(StandardRobot, ASetPatternAndALearnedCategoryThatSurvivesARestart) {
    const QString library = QStringLiteral(TALK_BUILD_DIR "/lib/libvelwin.so");
    if (!QFileInfo::exists(library)) GTEST_SKIP() << "needs the built velwin library";
    LoopbackServer server;
    ASSERT_TRUE(server.listen());
    server.addLegacyAccount("Talvoro", "Secret1");
    server.behaviour().floodLimits = false;  // its quota runs on real time, the robot's on the manual clock
    HomeDir home(linkConfig(server.port(), "", "aiml2"));
    writePersonality(home.path());
    ManualClock clock;
    QTemporaryDir keys;
    auto said = [&] { return server.log().filter(QRegularExpression("^CHAT ")); };
    auto answered = [&](qsizetype lines) {
        return waitFor([&] { clock.advance(200); return said().size() >= lines; }, 20000);
    };
    {
        StandardRobot r(server, home, keys.path(), clock, library);
        ASSERT_TRUE(waitFor([&] { return r.loggedOn(); })) << r.dump();
        clock.advance(2000);
        server.talk("bob", "I like dark blue");
        ASSERT_TRUE(answered(1)) << r.dump();
        EXPECT_TRUE(said().last().contains("Me too, dark blue is nice.")) << r.dump();
        clock.advance(5000);
        server.talk("bob", "remember tea is a drink");
        ASSERT_TRUE(answered(2)) << r.dump();
        EXPECT_TRUE(said().last().contains("Noted.")) << r.dump();
    }
    ASSERT_TRUE(QFileInfo::exists(home.path() + "/BotType/aiml2/data/learnf.aiml"));
    // A new robot on the same home, as after a restart; another chatter asks.
    StandardRobot again(server, home, keys.path(), clock, library);
    ASSERT_TRUE(waitFor([&] { return again.loggedOn() && server.connectionCount() >= 2; })) << again.dump();
    clock.advance(2000);
    const qsizetype before = said().size();
    server.talk("carol", "what is tea");
    ASSERT_TRUE(answered(before + 1)) << again.dump();
    EXPECT_TRUE(said().last().contains("a drink, I was told.")) << again.dump();
}

}  // namespace
