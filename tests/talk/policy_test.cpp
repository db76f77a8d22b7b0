// When the robot answers: the join guard, the operate switch, the spacing of
// talk and whisper answers (also across the tick wrap) and the focus timers.
#include "talkfixture.h"

namespace talvoro::talk::testing {
namespace {

TEST_F(TalkTest, TalkSpacingIsThreeSecondsUnlessFocused) {
    struct Case {
        uint32_t start;
        bool focus;
        uint32_t gap;
        bool second;
    } cases[] = {
        {100000, false, 1000, false},
        {100000, false, 2999, false},
        {100000, false, 3000, true},
        {100000, true, 1, true},
        {0xFFFFF800u, false, 1000, false}, // across the wrap
        {0xFFFFF800u, false, 3000, true},
        {0x7FFFFF00u, false, 1000, false}, // across the sign change
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " focus " << c.focus << " gap " << c.gap);
        talk.times = ChatTimes{};
        settings.useFocus = c.focus;
        engine->inputs.clear();
        clock.set(c.start);
        event(0x05, "kim", "first line");
        clock.set(c.start + c.gap);
        event(0x05, "bob", "second line");
        EXPECT_EQ(engine->inputs.size(), c.second ? 2 : 1);
    }
}

TEST_F(TalkTest, WhisperSpacingIsSeparateAndIgnoresFocus) {
    settings.useFocus = true;
    for (uint32_t start : {100000u, 0xFFFFF000u}) { // the second run crosses the tick wrap
        SCOPED_TRACE(start);
        talk.times = ChatTimes{};
        engine->inputs.clear();
        clock.set(start);
        event(0x04, "kim", "first line");
        event(0x05, "bob", "talk is spaced apart"); // not blocked by the whisper
        clock.advance(2000);
        event(0x04, "bob", "too soon");
        clock.advance(500);
        event(0x04, "bob", "in time");
        EXPECT_EQ(engine->inputs,
                  (QList<QByteArray>{"first line", "talk is spaced apart", "in time"}));
    }
}

TEST_F(TalkTest, NothingIsAnsweredRightAfterAChannelEntry) {
    event(0x07, "Zorva", "Lobby");
    event(0x05, "kim", "hello there");
    event(0x04, "kim", "hello there");
    event(0x05, "Boss", "!say still obeys");
    EXPECT_TRUE(engine->inputs.isEmpty());
    EXPECT_EQ(sent(), QList<QByteArray>{"still obeys"});
    EXPECT_EQ(talk.queue.burstCount(), 1); // the echo of "still obeys"
    clock.advance(1000);
    EXPECT_FALSE(talk.policy.tmrJoined().isActive());
    EXPECT_EQ(talk.queue.burstCount(), 2); // the guard's tick adds one credit
    event(0x05, "kim", "hello there");
    EXPECT_EQ(engine->inputs.size(), 1);
}

TEST_F(TalkTest, OperateFlagSwitchesAnswering) {
    settings.operate = false;
    event(0x05, "kim", "hello there");
    event(0x04, "kim", "hello there");
    EXPECT_TRUE(engine->inputs.isEmpty());
    event(0x04, "Boss", "!start");
    EXPECT_TRUE(settings.operate);
    event(0x05, "kim", "hello there");
    EXPECT_EQ(engine->inputs.size(), 1);
}

TEST_F(TalkTest, LineWithoutAnAnswerStillHoldsTalkBack) {
    event(0x05, "kim", "!x"); // no answer for this line
    clock.advance(1000);
    event(0x05, "bob", "hello there");
    EXPECT_TRUE(engine->inputs.isEmpty());
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(TalkTest, AnswersGoToTheCleanedNameAndWhispersToTheNameAsReceived) {
    settings.useFocus = true;
    event(0x05, "Ki:m~1", "hello there");
    EXPECT_EQ(engine->userName, "Kim1");
    event(0x04, "Bo/b", "hello there");
    EXPECT_EQ(engine->userName, "Bob");
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"kim1, ok", "/w Bo/b ok"}));
}

TEST_F(TalkTest, FocusBookkeeping) {
    EXPECT_FALSE(talk.policy.FocusFree());
    talk.onLegacyChatEntered();
    EXPECT_TRUE(talk.policy.FocusFree());
    EXPECT_TRUE(talk.policy.tmrConvo().isActive());

    settings.useFocus = true;
    event(0x05, "kim", "hello there"); // focus is free: kim takes it
    EXPECT_EQ(talk.policy.FocusUser(), "kim");
    EXPECT_FALSE(talk.policy.FocusFree());
    event(0x05, "bob", "hello there");
    EXPECT_EQ(talk.policy.FocusUser(), "kim");
    event(0x05, "bob", "hey ZORVA");
    EXPECT_EQ(talk.policy.FocusUser(), "bob");
    clock.advance(10000); // tmrFocus frees it
    EXPECT_TRUE(talk.policy.FocusFree());
}

} // namespace
} // namespace talvoro::talk::testing
