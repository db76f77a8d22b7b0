// Whom the chat engine answers: [Talk] Answer=all|addressed|whispers, the
// chatters it never answers (robots of [Talk] Robots, chatters the robot's
// account ignores, whoever the layer above silences), and one answer to a
// line of several sentences.
#include "talkfixture.h"

#include "talkconfig.h"

namespace talvoro::talk::testing {
namespace {

struct Answers : TalkTest {
    void SetUp() override {
        TalkTest::SetUp();
        engine->answer = [](const QByteArray&) { return QByteArray("ok then"); };
        talkSetting("AnswersPerMinute", "0"); // these tests answer one chatter often
    }
    // The line the engine was asked, or nothing when it was not asked.
    std::optional<QByteArray> asked(uint32_t id, const QByteArray& user, const QByteArray& text, uint32_t flags = 0) {
        clock.advance(6000); // past the spacing of answers, and no quick answer to the robot's
        const qsizetype before = engine->inputs.size();
        event(id, user, text, flags);
        if (engine->inputs.size() == before)
            return std::nullopt;
        return engine->inputs.last();
    }
};

TEST_F(Answers, TheAnswerModeDecidesWhichLinesTheEngineIsAsked) {
    struct Case {
        const char* mode;
        uint32_t id;
        const char* text;
        const char* asked; // nullptr: not asked
    } cases[] = {
        {"all", kTalk, "hello there", "hello there"},
        {"all", kWhisper, "hello there", "hello there"},
        {"", kTalk, "hello there", "hello there"}, // the default is all
        {"addressed", kTalk, "hello there", nullptr},
        {"addressed", kTalk, "hello Zorva", "hello Zorva"},        // the robot's account
        {"Addressed", kTalk, "ZORVA, how are you?", "ZORVA, how are you?"},
        {"addressed", kTalk, "zorvafan is here", nullptr},         // not the name as a word
        {"addressed", kTalk, "!how are you", "how are you"},       // the trigger, no command: meant for the robot
        {"addressed", kTalk, "!  spaced", "spaced"},
        {"addressed", kWhisper, "hello there", "hello there"},     // every whisper
        {"whispers", kTalk, "hello Zorva", nullptr},
        {"whispers", kWhisper, "hello there", "hello there"},
        {"nonsense", kTalk, "hello there", "hello there"},         // unknown: all, and said once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.id << " " << c.text);
        talkSetting("Answer", c.mode);
        const auto got = asked(c.id, "kim", c.text);
        ASSERT_EQ(got.has_value(), c.asked != nullptr);
        if (c.asked) {
            EXPECT_EQ(*got, QByteArray(c.asked));
        }
    }
    EXPECT_EQ(console.lines.count("[BOT] [Talk] Answer \"nonsense\" is none of all, addressed, whispers; every line "
                                  "is answered."),
              1);
}

TEST(TalkSettings, ReadWithTheirDefaultsAndAClearLineForABadValue) {
    talvoro::testing::MemorySettings store;
    talvoro::testing::RecordingConsole console;
    TalkConfig c = TalkConfig::read(store, &console);
    EXPECT_EQ(c.answer, AnswerMode::All);
    EXPECT_EQ(c.answersPerMinute, TalkConfig::kDefaultAnswersPerMinute);
    EXPECT_TRUE(c.robots.isEmpty());
    EXPECT_TRUE(console.lines.isEmpty());
    for (const char* bad : {"abc", "-1", "61", "2.5"}) {
        store.writeSetting("Talk", "AnswersPerMinute", bad);
        c = TalkConfig::read(store, &console);
        EXPECT_EQ(c.answersPerMinute, TalkConfig::kDefaultAnswersPerMinute) << bad;
        EXPECT_EQ(console.lines.last(), QString("[BOT] [Talk] AnswersPerMinute \"%1\" is not 0 to 60; 5 it is.").arg(bad));
    }
    store.writeSetting("Talk", "AnswersPerMinute", "0");
    EXPECT_EQ(TalkConfig::read(store).answersPerMinute, 0);
    // Robots: the server's name grammar, no repeats, nothing empty.
    const QList<RobotName> robots =
        TalkConfig::parseRobots("OtherBot, otherbot#2 ;shop@Northrend  @x #3 " + QString(64, 'x') + " Ärger");
    EXPECT_EQ(robots, (QList<RobotName>{{"otherbot", ""}, {"shop", "northrend"}, {"@x", ""}, {"#3", ""},
                                        {QString::fromUtf8("Ärger"), ""}}));
    QString many;
    for (int i = 0; i < 300; ++i) many += "bot" + QString::number(i) + ' ';
    EXPECT_EQ(TalkConfig::parseRobots(many).size(), TalkConfig::kMaxRobots);
}

TEST_F(Answers, ALineNamingThePersonalityIsAddressed) {
    QDir(home.path()).mkpath("BotType/default");
    talk.createEngine() = [](QString*) {
        auto e = std::make_unique<FakeEngine>();
        e->personalityName = "Velma";
        return std::unique_ptr<EngineObject>(std::move(e));
    };
    ASSERT_TRUE(talk.restartEngine());
    engine = static_cast<FakeEngine*>(talk.binding.AIML());
    EXPECT_EQ(talk.binding.botName(), "Velma");
    talkSetting("Answer", "addressed");
    EXPECT_TRUE(asked(kTalk, "kim", "velma: are you a robot?"));
    EXPECT_FALSE(asked(kTalk, "kim", "are you a robot?"));
}

TEST_F(Answers, RobotsOnTheListAndChattersTheAccountIgnoresAreNeverAnswered) {
    talkSetting("Robots", "OtherBot, helper#2 shop@Northrend");
    bool silenceKim = false;
    talk.policy.silenced = [&](const ChatName& user) { return silenceKim && user.account == "kim"; };
    struct Case {
        uint32_t id;
        const char* user;
        uint32_t flags;
        bool answered;
    } cases[] = {
        {kTalk, "OtherBot", 0, false},
        {kWhisper, "otherbot#2", 0, false},   // another logon of the same account
        {kTalk, "OtherBot@Azeroth", 0, true}, // a namesake on another gateway
        {kTalk, "helper", 0, false},
        {kTalk, "shop@Northrend", 0, false},
        {kTalk, "shop", 0, true},
        {kTalk, "kim", 0x20, false},          // squelched by the robot's account
        {kWhisper, "kim", 0x20, false},
        {kTalk, "kim", 0x04, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asked(c.id, c.user, "hello there", c.flags).has_value(), c.answered) << c.user << " " << c.flags;
    silenceKim = true;
    EXPECT_FALSE(asked(kTalk, "kim", "hello there"));
    EXPECT_FALSE(asked(kWhisper, "kim", "hello there"));
    EXPECT_TRUE(asked(kTalk, "bob", "hello there"));
}

TEST_F(Answers, ALineOfSeveralSentencesGetsOneAnswer) {
    store.writeSetting("Stored", "QueueTime", "0");
    struct Case {
        const char* line;
        const char* reply;  // what the engine answers
        const char* asked;  // what the engine was asked
        const char* said;   // what went out
    } cases[] = {
        {"hello. hello. hello.", "Hi there!", "hello.", "hi there! "},
        {"Hello! HELLO?", "Hi there!", "Hello!", "hi there! "},
        {"hi. how are you? how are you?", "Hi. Fine.", "hi. how are you?", "hi. fine. "},
        {"who are you? who are you?", "My name is Zorva. My name is Zorva.", "who are you?", "my name is zorva. "},
        {"hi. bye.", "Hi there. How are you? Hi there. How are you? Bye.", "hi. bye.",
         "hi there. how are you? bye. "},
        {"one. two.", "One. Two. One.", "one. two.", "one. two. one. "}, // only a repeat right after counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const QByteArray reply = c.reply;
        engine->answer = [reply](const QByteArray&) { return reply; };
        packets.clear();
        const auto got = asked(kTalk, "kim", c.line);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, QByteArray(c.asked));
        clock.advance(5000);
        EXPECT_EQ(sent(), QList<QByteArray>{c.said});
    }
}

} // namespace
} // namespace talvoro::talk::testing
