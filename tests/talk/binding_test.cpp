// The engine binding: start-up on the personality folder, and the cleaning
// of user lines and engine replies.
#include "talkfixture.h"

#include <QFile>

namespace talvoro::talk::testing {
namespace {

TEST(ReplaceAscii, RemovesControlAndPathCharactersAndTrimsSpaces) {
    struct Case {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"  C:\\dir/a~b^c  ", "Cdirabc"},
        {"a\x1F"
         "b",
         "a\x1F"
         "b"},                        // code 31 stays
        {"a\tb\x01\x1E", "ab"},       // codes 0..30 go
        {"caf\xE9", "caf"},           // 201..254 go
        {"\xFF\xC8\xC9", "\xFF\xC8"}, // 255 and 200 stay
        {"\x1F hi ", "\x1F hi"},      // only spaces are trimmed
        {QByteArray("a\0b", 3), "ab"},
    };
    for (Case& c : cases) {
        QByteArray arg = c.in;
        EXPECT_EQ(ZorvaBinding::replaceASCII(arg), c.out) << c.in.toHex().constData();
        EXPECT_EQ(arg, c.out);
    }
    QString text = QString::fromUtf8("  \xC3\xA9t\xC3\xA9/x  "); // "été/x" as the news text arrives
    EXPECT_EQ(ZorvaBinding::replaceASCII(text), "tx");
    EXPECT_EQ(text, "tx");
}

TEST(CleanReply, ReplacesInOrder) {
    struct Case {
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"yes,it is.ok?", "yes, it is. ok? "},
        {"<br />", " "},
        {"a   b", "a  b"}, // one pass: three spaces become two
        {"hi!wow", "hi! wow"},
        {"hi ,.", "hi. "},
        {"is it your .", "is it you. "},
        {"x : memory", "x"},
        {QByteArray("a\0b", 3), "ab"},
        {"did you mean \"x\"?", "did you mean x?"},
        {" so. i think you mean it's or it is not its. ok", "so.  ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZorvaBinding::cleanReply(c.in), c.out) << c.in.constData();
}

TEST_F(TalkTest, ReturnChatGatesAndCleansTheLine) {
    struct Case {
        QByteArray line;
        QByteArray toEngine; // empty: the engine is not asked
    } cases[] = {
        {"a", ""},
        {"-)", ""},
        {"1-2-3", "1-2-3"},
        {"a-b-c-d", "a-b-c-d"},
        {"!help", ""},
        {".who", ""},
        {"/who", "who"},
        {"  hello", "hello"},
        {"what is its name", "what is it's name"},
        {"the bits fit", "the bit's fit"},
        {"Who is Now Playing?", ""},
        {"my UPTIME", ""},
        {"winamp rocks", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        engine->inputs.clear();
        QByteArray line = c.line;
        const QByteArray reply = talk.binding.returnChat(line);
        if (c.toEngine.isEmpty()) {
            EXPECT_TRUE(engine->inputs.isEmpty());
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_EQ(engine->inputs, QList<QByteArray>{c.toEngine});
            EXPECT_EQ(line, c.toEngine);
            EXPECT_EQ(reply, "ok");
        }
    }
}

TEST_F(TalkTest, ReturnChatLowerCasesAndCleansTheReply) {
    engine->answer = [](const QByteArray&) { return QByteArray("Yes,It Is \xC9t\xC9.OK?<B>/"); };
    QByteArray line = "hello";
    EXPECT_EQ(talk.binding.returnChat(line), "yes, it is t. ok? b");
    engine->answers = false; // "not done" leaves the reply empty
    EXPECT_EQ(talk.binding.returnChat(line), "");
    talk.binding.exitZorva();
    EXPECT_EQ(talk.binding.returnChat(line), "");
}

class InitTest : public TalkTest {
  protected:
    void makePersonality(const QString& name) {
        ASSERT_TRUE(QDir(home.path()).mkpath("BotType/" + name));
    }
    FakeEngine* next = nullptr;
    int created = 0;
    void SetUp() override {
        TalkTest::SetUp();
        talk.createEngine() = [this](QString*) {
            ++created;
            auto e = std::make_unique<FakeEngine>();
            next = e.get();
            return std::unique_ptr<EngineObject>(std::move(e));
        };
    }
};

TEST_F(InitTest, StartsTheEngineInThePersonalityFolder) {
    makePersonality("wise");
    settings.botType = "  Wi:se ";
    ASSERT_TRUE(talk.restartEngine());
    EXPECT_EQ(settings.botType, "Wise"); // kept cleaned, case as typed
    EXPECT_EQ(QDir::currentPath(), QDir(home.path()).canonicalPath() + "/BotType/wise");
    EXPECT_EQ(next->calls, (QList<QByteArray>{"initialize data\\zorva.ini",
                                              "loadvars log\\localuser.txt", "respond User"}));
    EXPECT_EQ(talk.binding.AIML(), next);
    EXPECT_TRUE(view.messageBoxes.isEmpty());
}

TEST_F(InitTest, BadDataFilesAreShownAndTheEngineStays) {
    makePersonality("default");
    struct Case {
        bool initOk;
        bool varsOk;
        const char* box;
        int calls;
    } cases[] = {{false, true, "Bad initialization filename", 1},
                 {true, false, "Bad user filename", 2}};
    for (const Case& c : cases) {
        view.messageBoxes.clear();
        talk.createEngine() = [&](QString*) {
            auto e = std::make_unique<FakeEngine>();
            e->initOk = c.initOk;
            e->varsOk = c.varsOk;
            next = e.get();
            return std::unique_ptr<EngineObject>(std::move(e));
        };
        EXPECT_TRUE(talk.restartEngine());
        EXPECT_EQ(view.messageBoxes, QStringList{c.box});
        EXPECT_EQ(next->calls.size(), c.calls); // no priming after a failure
        EXPECT_EQ(talk.binding.AIML(), next);
    }
}

TEST_F(InitTest, FailuresReachTheCallerWithoutAnEngine) {
    QString error;
    EXPECT_FALSE(talk.restartEngine(&error)); // no BotType/default
    EXPECT_TRUE(error.contains("BotType/default"));
    EXPECT_EQ(talk.binding.AIML(), nullptr);

    makePersonality("default");
    talk.createEngine() = [](QString* why) {
        *why = "registration failed";
        return std::unique_ptr<EngineObject>();
    };
    EXPECT_FALSE(talk.restartEngine(&error));
    EXPECT_EQ(error, "registration failed");
    EXPECT_EQ(talk.binding.AIML(), nullptr);

    // Each failure is also told in the console.
    EXPECT_EQ(console.lines.size(), 2);
    EXPECT_EQ(console.lines.last(), "[BOT] registration failed");

    // Without an engine a talk line is dropped quietly.
    console = RecordingConsole{};
    event(0x05, "kim", "hello there");
    EXPECT_TRUE(sent().isEmpty());
    EXPECT_EQ(console.logged, QStringList{"<kim> hello there"});
}

} // namespace
} // namespace talvoro::talk::testing
