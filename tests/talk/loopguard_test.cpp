// The loop guard through the reply policy on the manual clock: a chatter who
// answers the robot's answers quickly and again and again, or repeats them,
// is taken for a robot and not answered for a growing cool-down; the budget
// caps the answers to one chatter in any minute; only the chat engine's own
// answers count as the robot's lines.
#include "talkfixture.h"

#include "loopguard.h"

namespace talvoro::talk::testing {
namespace {

struct Loops : TalkTest {
    void SetUp() override {
        TalkTest::SetUp();
        store.writeSetting("Stored", "QueueTime", "0");
        engine->answer = [this](const QByteArray&) { return "answer number " + QByteArray::number(++answers); };
        talkSetting("AnswersPerMinute", "0");
    }
    // The user says (or whispers) text `after` ms from now; whether the engine was asked.
    bool line(uint32_t after, const QByteArray& user, const QByteArray& text, uint32_t id = kTalk) {
        clock.advance(after);
        const qsizetype before = engine->inputs.size();
        event(id, user, text);
        clock.advance(0);
        return engine->inputs.size() > before;
    }
    QStringList botLines() const {
        QStringList out;
        for (const QString& l : console.lines)
            if (l.contains("is taken for a robot") || l.contains("cool-down"))
                out.append(l);
        return out;
    }
    int answers = 0;
};

TEST_F(Loops, QuickAnswersAgainAndAgainAreARobotsAndTheCoolDownGrows) {
    // Another robot answers each answer 3 s after it: five exchanges, then silence.
    int answered = 0;
    for (int i = 0; i < 8; ++i)
        answered += line(3000, "chatbot", "line " + QByteArray::number(i)) ? 1 : 0;
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(botLines(), QStringList({"[BOT] chatbot is taken for a robot (5 quick answers to mine within a minute): "
                                       "no chat answers to chatbot for 5 minutes."}));
    EXPECT_TRUE(talk.policy.loopGuard().coolingDown("chatbot"));
    // People are still answered, and the robot waits out the cool-down even for slow lines.
    EXPECT_TRUE(line(3000, "kim", "hello there"));
    EXPECT_FALSE(line(60000, "chatbot", "are you there?"));
    clock.advance(4 * 60000);
    EXPECT_EQ(botLines().size(), 2);
    EXPECT_EQ(botLines().last(), "[BOT] The cool-down for chatbot is over: chatbot gets chat answers again.");
    EXPECT_TRUE(line(1000, "chatbot", "hello again"));

    // Taken again: twice as long, and said once more.
    for (int i = 0; i < 8; ++i) line(3000, "chatbot", "line " + QByteArray::number(i));
    EXPECT_EQ(botLines().size(), 3);
    EXPECT_TRUE(botLines().last().endsWith("for 10 minutes.")) << botLines().last().toStdString();
    clock.advance(10 * 60000);
    EXPECT_EQ(botLines().size(), 4);
    // An hour of good behaviour and it starts again from five minutes.
    clock.advance(61 * 60000);
    for (int i = 0; i < 8; ++i) line(3000, "chatbot", "line " + QByteArray::number(i));
    EXPECT_TRUE(botLines().last().endsWith("for 5 minutes.")) << botLines().last().toStdString();
}

TEST_F(Loops, APersonWhoTakesTheirTimeIsNeverTakenForARobot) {
    int answered = 0;
    for (int i = 0; i < 20; ++i) answered += line(6000, "kim", "line " + QByteArray::number(i)) ? 1 : 0;
    EXPECT_EQ(answered, 20);
    EXPECT_TRUE(botLines().isEmpty());
}

TEST_F(Loops, AChatterWhoRepeatsTheRobotsAnswersIsARobot) {
    engine->answer = [](const QByteArray& text) { return "I think the weather is fine today, " + text.left(4); };
    // Once is a quote, and answered; the second time it is an echo robot.
    EXPECT_TRUE(line(8000, "parrot", "anybody here"));
    EXPECT_TRUE(line(8000, "parrot", "Parrot heard: I think the weather is fine today, anyb!"));
    EXPECT_FALSE(line(8000, "parrot", "Parrot heard: i think the weather is fine today, parr"));
    EXPECT_EQ(botLines(), QStringList({"[BOT] parrot is taken for a robot (it repeats my answers): no chat answers to "
                                       "parrot for 5 minutes."}));
    // A short answer is too common to tell an echo by.
    engine->answer = [](const QByteArray&) { return QByteArray("ok"); };
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(line(8000, "kim", "ok")) << i;
}

TEST_F(Loops, TheBudgetCapsTheAnswersToOneChatterInAnyMinute) {
    talkSetting("AnswersPerMinute", "3");
    QList<bool> kim;
    for (int i = 0; i < 10; ++i) kim << line(8000, "kim", "line " + QByteArray::number(i));
    // Answers at 8, 16 and 24 s; the next one only once the first is a minute old (72 s).
    EXPECT_EQ(kim, (QList<bool>{true, true, true, false, false, false, false, false, true, true}));
    EXPECT_TRUE(line(3000, "bob", "and me?")); // everyone has a budget of their own
    // Whispers are spaced apart, not budgeted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(line(6000, "kim", "whispered", kWhisper)) << i;
    EXPECT_TRUE(botLines().isEmpty());
}

TEST_F(Loops, QuickWhisperedAnswersAreARobotsToo) {
    int answered = 0;
    for (int i = 0; i < 8; ++i) answered += line(3000, "wbot", "psst " + QByteArray::number(i), kWhisper) ? 1 : 0;
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(botLines().size(), 1);
    EXPECT_FALSE(line(3000, "wbot", "hello", kTalk)); // a robot is a robot, whispering or talking
}

TEST_F(Loops, OnlyTheEnginesAnswersAreTheRobotsLines) {
    engine->answers = false; // the engine gives nothing; only typed lines go out
    for (int i = 0; i < 10; ++i) {
        talk.sendReply("Typed line number " + QString::number(i) + " from the operator", false, {});
        clock.advance(1000);
        event(kTalk, "chatbot", "Typed line number " + QByteArray::number(i) + " from the operator"); // quick and an echo
        clock.advance(2000);
    }
    engine->answers = true;
    EXPECT_TRUE(line(3000, "chatbot", "hello"));
    EXPECT_EQ(sent().last(), "answer number 1");
    EXPECT_TRUE(botLines().isEmpty());
}

TEST_F(Loops, TheChattersFollowedStayBounded) {
    engine->answer = [](const QByteArray&) { return QByteArray("this is a long enough answer"); };
    EXPECT_TRUE(line(3000, "kim", "hello"));
    // Thousands of names repeating the robot's answer.
    for (int i = 0; i < 3 * LoopGuard::kMaxChatters; ++i)
        event(kTalk, "echo" + QByteArray::number(i), "this is a long enough answer");
    EXPECT_LE(talk.policy.loopGuard().followed(), LoopGuard::kMaxChatters);
}

} // namespace
} // namespace talvoro::talk::testing
