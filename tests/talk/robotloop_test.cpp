// No endless talk with another robot, end to end: two whole robots on the
// loopback server in one channel, each with an engine that answers every
// line, and one robot beside a scripted echo robot that repeats every line it
// hears. Time is a manual clock the server's flood limits count on too; each
// step lets the sockets go quiet before the next. What must hold: no robot
// answers the other more often than its budget in any minute, each takes the
// other for a robot, and both still answer people.
#include "loopbackrobot.h"

#include <QRegularExpression>
#include <QTimer>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

constexpr int kBudget = 5; // the shipped [Talk] AnswersPerMinute

// Answers every line, naming itself and whom it answers. A long answer is
// more than the server takes in one line, so it goes out in two, the second
// a few seconds after the first, as the real engine's long answers do; it
// quotes the start of the line it answers.
class ChattyEngine : public talk::EngineObject {
public:
    ChattyEngine(QByteArray self, bool longAnswers) : self_(std::move(self)), long_(longAnswers) {}
    int32_t initialize(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t loadvars(const QByteArray&, int32_t* ok) override { return *ok = 1, Done; }
    int32_t respond(const QByteArray& text, QByteArray* out) override {
        *out = self_ + " answer " + QByteArray::number(++count_) + " for " + user_ + ": the weather is fine today";
        if (long_) *out += QByteArray(" and tomorrow it will be fine again, they say").repeated(4) + ", you said " + text.left(40);
        return Done;
    }
    int32_t stripurl(const QByteArray& text, QByteArray* out) override { return *out = text, Done; }
    int32_t setUserName(const QByteArray& name) override { return user_ = name, Done; }

private:
    QByteArray self_, user_;
    bool long_;
    int count_ = 0;
};

QByteArray config(const QByteArray& name, uint16_t port, bool focus) {
    return "[Talvoro]\r\nUsername=" + name + "\r\nPassword=Secret1\r\nClient=RATS\r\nServer=127.0.0.1:" +
           QByteArray::number(port) +
           "\r\nHome=Op Loop\r\n[Stored]\r\nLogging=False\r\nTray=True\r\nReconnect=False\r\nQueueTime=10\r\n"
           "[Commands]\r\nOperate=True\r\nUseFocus=" +
           (focus ? "True" : "False") + "\r\nMaster=Boss\r\nTrigger=!\r\nBotType=quiet\r\n[Versions]\r\nSTARVerbyte=D3\r\n";
}

struct Bot {
    std::unique_ptr<HomeDir> home;
    QTemporaryDir keys;
    TextSurface surface;
    RecordingView view;
    std::unique_ptr<Robot> robot;
    bool saysTakenForRobot(const QString& other) const {
        return surface.lines().join('\n').contains("[BOT] " + other + " is taken for a robot");
    }
};

struct Said {
    uint32_t at;
    QString text;
};

class RobotLoops : public ::testing::Test {
protected:
    void SetUp() override {
        server.behaviour().shareChannels = true;
        server.behaviour().channelUsers = {"alice"};
        server.behaviour().welcome.clear();
        server.behaviour().quotaClock = [this] { return int64_t(clock.tickCount()); };
        ASSERT_TRUE(server.listen());
        server.onLine = [this](const QString& line) {
            if (line.startsWith("CHAT ")) said.append({clock.tickCount(), line.mid(5)});
            if (onChat && line.startsWith("CHAT ")) onChat(line.mid(5));
        };
    }
    void TearDown() override {
        server.onLine = nullptr;
        for (Bot* b : {&a, &b}) b->robot.reset();
    }

    void start(Bot& bot, const QByteArray& name, bool focus, bool longAnswers) {
        server.addLegacyAccount(name, "Secret1");
        bot.home = std::make_unique<HomeDir>(config(name, server.port(), focus));
        QDir(bot.home->path()).mkpath("BotType/quiet");
        const QByteArray self = name.toLower();
        bot.robot = std::make_unique<Robot>(
            bot.surface, bot.view,
            Robot::Options{bot.home->path(), bot.keys.path(), {},
                           [self, longAnswers](QString*) -> std::unique_ptr<talk::EngineObject> {
                               return std::make_unique<ChattyEngine>(self, longAnswers);
                           },
                           {}, &clock, &clock, [] { return 0.0; }});
        bot.robot->start();
        bot.robot->connect();
        ASSERT_TRUE(waitFor([&] { return bot.robot->connections()[0].LoggedOn; })) << bot.surface.lines().join('\n').toStdString();
        settle();
        pass(2000); // past the guard after entering the channel
    }
    // Until the sockets are quiet: a few turns of the loop in a row in which
    // the server heard nothing new.
    void settle() {
        QTimer wake;
        wake.start(1);
        qsizetype seen = -1;
        for (int quiet = 0; quiet < 4;) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const qsizetype now = server.log().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
    }
    void pass(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 500) {
            clock.advance(500);
            while (!due.isEmpty() && int32_t(clock.tickCount() - due.first().at) >= 0) {
                const Said next = due.takeFirst();
                server.talk("EchoBot", next.text.toLatin1());
            }
            settle();
        }
    }
    // When a robot's answers to `whom` began on the wire: lines that start
    // "<self> answer N for <whom>" (after the "name, " of the focus form).
    QList<uint32_t> answers(const QString& self, const QString& whom) const {
        const QRegularExpression start(QStringLiteral("^(?:\\S+, )?%1 answer \\d+ for %2\\b")
                                           .arg(QRegularExpression::escape(self), QRegularExpression::escape(whom)));
        QList<uint32_t> out;
        for (const Said& s : said)
            if (start.match(s.text).hasMatch()) out.append(s.at);
        return out;
    }
    // The most answers within any minute.
    static int mostInAMinute(const QList<uint32_t>& times) {
        int most = 0;
        for (qsizetype i = 0; i < times.size(); ++i) {
            int n = 0;
            for (qsizetype j = i; j < times.size() && times[j] - times[i] < 60000; ++j) ++n;
            most = std::max(most, n);
        }
        return most;
    }
    std::string dump() const {
        QString out;
        for (const Said& s : said) out += QString::number(s.at) + " " + s.text + "\n";
        return (out + "--- a:\n" + a.surface.lines().join('\n') + "\n--- b:\n" + b.surface.lines().join('\n')).toStdString();
    }

    ManualClock clock{1000};
    LoopbackServer server;
    Bot a, b;
    QList<Said> said;
    QList<Said> due; // the echo robot's lines, by when they are said
    std::function<void(const QString&)> onChat;
};

TEST_F(RobotLoops, TwoRobotsStopAnsweringEachOtherAndStillAnswerPeople) {
    struct Case {
        const char* what;
        bool focus;   // UseFocus: no spacing between talk answers
        bool longAnswers; // each answer goes out in two lines
    } cases[] = {{"focus, short answers", true, false}, {"spacing, long answers", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        said.clear();
        ASSERT_NO_FATAL_FAILURE(start(a, "TalvoroA", c.focus, c.longAnswers));
        ASSERT_NO_FATAL_FAILURE(start(b, "TalvoroB", c.focus, c.longAnswers));
        server.talk("alice", "hello robots");
        pass(4 * 60000);
        const QList<uint32_t> aToB = answers("talvoroa", "talvorob"), bToA = answers("talvorob", "talvoroa");
        EXPECT_LE(mostInAMinute(aToB), kBudget) << dump();
        EXPECT_LE(mostInAMinute(bToA), kBudget) << dump();
        EXPECT_GE(aToB.size() + bToA.size(), 1) << dump(); // they did start talking
        EXPECT_LE(aToB.size() + bToA.size(), 4 * kBudget) << dump();
        // One taking the other for a robot is enough to end it.
        EXPECT_TRUE(a.saysTakenForRobot("TalvoroB") || b.saysTakenForRobot("TalvoroA")) << dump();
        // People are still answered, by both.
        const qsizetype before = said.size();
        server.talk("alice", "are you still there?");
        pass(6000);
        const QList<Said> after = said.mid(before);
        auto answeredAlice = [&](const QString& self) {
            return std::any_of(after.begin(), after.end(), [&](const Said& s) {
                return QRegularExpression("^(?:\\S+, )?" + self + " answer \\d+ for alice\\b").match(s.text).hasMatch();
            });
        };
        EXPECT_TRUE(answeredAlice("talvoroa")) << dump();
        EXPECT_TRUE(answeredAlice("talvorob")) << dump();
        // And that did not start them again.
        pass(60000);
        EXPECT_LE(mostInAMinute(answers("talvoroa", "talvorob")), kBudget) << dump();
        EXPECT_LE(mostInAMinute(answers("talvorob", "talvoroa")), kBudget) << dump();
        for (Bot* bot : {&a, &b}) bot->robot.reset();
        settle();
    }
}

TEST_F(RobotLoops, AnEchoRobotIsTakenForOneAndPeopleAreStillAnswered) {
    // The echo robot repeats every line it hears in the channel, 3.5 s later.
    onChat = [this](const QString& text) { due.append({clock.tickCount() + 3500, "EchoBot heard: " + text}); };
    ASSERT_NO_FATAL_FAILURE(start(a, "TalvoroA", false, false));
    server.talk("alice", "hello robot");
    pass(3 * 60000);
    const QList<uint32_t> toEcho = answers("talvoroa", "echobot");
    EXPECT_GE(toEcho.size(), 1) << dump();
    EXPECT_LE(mostInAMinute(toEcho), kBudget) << dump();
    EXPECT_TRUE(a.surface.lines().contains("[BOT] EchoBot is taken for a robot (it repeats my answers): no chat "
                                           "answers to EchoBot for 5 minutes."))
        << dump();
    const qsizetype before = said.size();
    server.talk("alice", "still there?");
    pass(5000);
    EXPECT_TRUE(std::any_of(said.begin() + before, said.end(), [](const Said& s) { return s.text.contains("for alice"); }))
        << dump();
    // The cool-down ends with a line of its own.
    pass(3 * 60000);
    EXPECT_TRUE(a.surface.lines().contains("[BOT] The cool-down for EchoBot is over: EchoBot gets chat answers again."))
        << dump();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
