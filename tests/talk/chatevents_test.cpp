// Chat events: what is shown and logged, the join guard, channel state and
// the hand-off to commands and answers.
#include "talkfixture.h"

namespace talvoro::talk::testing {
namespace {

using Segs = QList<ColorSegment>;

TEST_F(TalkTest, TalkIsShownLoggedAndAnswered) {
    event(0x05, "kim", "hello there");
    ASSERT_EQ(console.colorLines.size(), 2); // the talk, then the robot's echo
    const Segs expected{{{128, 128, 0}, "<"},
                        {{255, 255, 0}, "kim"},
                        {{128, 128, 0}, "> "},
                        {{255, 255, 255}, "hello there"}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(console.colorLines[0][i].color, expected[i].color) << i;
        EXPECT_EQ(console.colorLines[0][i].text, expected[i].text) << i;
    }
    EXPECT_EQ(console.logged.first(), "<kim> hello there");
    EXPECT_EQ(engine->userName, "kim");
    EXPECT_EQ(sent(), QList<QByteArray>{"ok"});
}

TEST_F(TalkTest, MarkedUsersGetTheirOwnColours) {
    connections[0].MarkedNames = "\x86kim\xA7\x86Sam@Blizzard\xA7";
    struct Case {
        const char* user;
        Rgb brackets, name, text, emote;
    } cases[] = {
        {"bob", {128, 128, 0}, {255, 255, 0}, {255, 255, 255}, {220, 220, 120}},
        {"kim", {192, 192, 192}, {255, 255, 255}, {255, 255, 255}, {220, 220, 220}},
        {"Sam@Blizzard", {0, 128, 128}, {0, 255, 255}, {0, 255, 255}, {100, 100, 250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        console = RecordingConsole{};
        event(0x05, c.user, "hi");
        event(0x17, c.user, "waves");
        const auto& line = console.colorLines.first();
        EXPECT_EQ(line[0].color, c.brackets);
        EXPECT_EQ(line[1].color, c.name);
        EXPECT_EQ(line[2].color, c.brackets);
        EXPECT_EQ(line[3].color, c.text);
        EXPECT_EQ(console.fades.last().color, c.emote);
    }
}

TEST_F(TalkTest, UserWithHashIsIgnoredEntirely) {
    event(0x05, "bob#2", "hello there");
    event(0x04, "bob#2", "hello there");
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_TRUE(console.logged.isEmpty());
    EXPECT_TRUE(engine->inputs.isEmpty());
}

TEST_F(TalkTest, JoinGuardDropsTheSameUsersEventsForHalfASecond) {
    struct Case {
        uint32_t start;
        uint32_t after;
        const char* speaker;
        bool handled;
    } cases[] = {
        {100000, 200, "kim", false},
        {100000, 500, "kim", false},
        {100000, 501, "kim", true},
        {100000, 600, "kim", true},
        {100000, 200, "bob", true},
        {100000, 200, "Kim", true},       // names compare case-sensitively
        {0xFFFFFF00u, 200, "kim", false}, // join before the wrap, talk after it
        {0xFFFFFF00u, 600, "kim", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << "+" << c.after << " " << c.speaker);
        talk.times = ChatTimes{};
        console.lines.clear();
        engine->inputs.clear();
        clock.set(c.start);
        event(0x02, "kim", "");
        EXPECT_TRUE(console.lines.isEmpty()); // a join shows nothing
        clock.set(c.start + c.after);
        talk.times.hasTalkReply = false;
        event(0x05, c.speaker, "hello there");
        EXPECT_EQ(!console.lines.isEmpty(), c.handled);
        EXPECT_EQ(!engine->inputs.isEmpty(), c.handled);
    }
}

TEST_F(TalkTest, RtfEscapeIsDefused) {
    event(0x05, "kim", "{\\rtf1 x} \\RTF");
    EXPECT_EQ(console.logged.first(), "<kim> {/rtf1 x} \\RTF");
}

TEST_F(TalkTest, ServerEventsAsFadeLines) {
    struct Case {
        uint32_t id;
        const char* text;
        const char* line; // nullptr: no output at all
        Rgb color;
    } cases[] = {
        {0x0F, "Clan X", " -- Clan X has Clan Private enabled.", {100, 100, 250}},
        {0x12, "Welcome", " -- Welcome", {255, 100, 100}},
        {0x13, "No such user.", "[BNET] -- No such user.", {255, 100, 100}},
        {0x17, "waves", "<kim waves>", {220, 220, 120}},
        {0x01, "", nullptr, {}},
        {0x03, "", nullptr, {}},
        {0x06, "broadcast", nullptr, {}},
        {0x09, "", nullptr, {}},
        {0x18, "x", nullptr, {}},
        {0xFFFFFFFFu, "x", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        console = RecordingConsole{};
        event(c.id, "kim", c.text);
        if (!c.line) {
            EXPECT_TRUE(console.lines.isEmpty());
            EXPECT_TRUE(console.logged.isEmpty());
            continue;
        }
        ASSERT_EQ(console.fades.size(), 1);
        EXPECT_EQ(console.fades[0].text, c.line);
        EXPECT_EQ(console.fades[0].color, c.color);
        EXPECT_EQ(console.logged, QStringList{c.line}); // only the fade writer's copy
    }
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(TalkTest, MalformedPacketsReadAsEmptyFields) {
    const QByteArray cases[] = {
        QByteArray(), QByteArray("\xFF\x0F\x06\x00\x05\x00", 6), // event id cut short: counts as 0
        chatEvent(0x05, "kim", "hi").left(28),                   // no user name at all
        chatEvent(0x05, "kim", "hello there").chopped(1),        // text without its NUL
    };
    for (const QByteArray& p : cases)
        talk.handleChatEvent(p, 0);
    ASSERT_EQ(console.logged.size(), 2);
    EXPECT_EQ(console.logged[0], "<> ");
    EXPECT_EQ(console.logged[1], "<kim> hello there");
    talk.handleChatEvent(chatEvent(0x05, "kim", "hi"), 3); // no such connection
    EXPECT_EQ(console.logged.size(), 2);
}

TEST_F(TalkTest, WhispersShowDirectionAndCountSentOnes) {
    event(0x04, "Bob", "psst");
    event(0x0A, "Bob", "hi");
    event(0x0A, "Bob", "again");
    EXPECT_EQ(console.colorLines[0][1].text, "From Bob");
    EXPECT_EQ(console.colorLines[0][3].color, (Rgb{192, 192, 192}));
    EXPECT_TRUE(console.logged.contains("<From Bob> psst"));
    EXPECT_TRUE(console.logged.contains("<To Bob> hi"));
    EXPECT_EQ(store.readSetting("Stored", "Whispers"), "2"); // a missing counter starts from 0
    EXPECT_EQ(sent().first(), "/w Bob ok");
}

TEST_F(TalkTest, ChannelEntryKeepsStateAndStaysInTheChannel) {
    // No channel sends the robot on to another one: it stays where it was sent.
    for (const char* channel : {"Clan Vannick", "clan vannick", "Clan Ferrow", "Op Keep"}) {
        SCOPED_TRACE(channel);
        packets.clear();
        connections[0].MarkedNames = "\x86kim\xA7";
        event(0x07, "Zorva", channel);
        EXPECT_EQ(console.fades.last().text, QString(" -- Joined channel, ") + channel);
        EXPECT_EQ(console.fades.last().color, (Rgb{120, 220, 120}));
        EXPECT_EQ(connections[0].Channel, channel);
        EXPECT_TRUE(connections[0].MarkedNames.isEmpty());
        EXPECT_EQ(sent(), QList<QByteArray>{});
        EXPECT_TRUE(talk.policy.tmrJoined().isActive());
        EXPECT_TRUE(talk.policy.tmrFocus().isActive());
        clock.advance(60000);
    }
}

TEST_F(TalkTest, MasterCommandsComeBeforeAnswers) {
    store.writeSetting("Stored", "QueueTime", "0");
    struct Case {
        const char* user;
        const char* trigger;
        const char* text;
        bool command;
    } cases[] =
        {
            {"Boss", "!", "!ver", true},    {"BOSS", "!", "!VER", true},
            {"boss", "!", "?ver", false},   {"kim", "!", "!ver", false},
            {"Boss", "!!", "!!ver", false}, // a trigger of two characters never matches
            // look-alikes are other accounts
            {"Boss.", "!", "!ver", false},  {"Boss'", "!", "!ver", false},
            {".Boss", "!", "!ver", false},  {"Boss@Northrend", "!", "!ver", false},
            {"*Boss", "!", "!ver", false},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        for (uint32_t id : {0x05u, 0x04u}) {
            settings.trigger = c.trigger;
            packets.clear();
            talk.times = ChatTimes{};
            console = RecordingConsole{};
            event(id, c.user, c.text);
            EXPECT_EQ(console.logged.size() >= 1, true); // shown and logged like any line
            EXPECT_EQ(sent().contains(CommandRunner::versionLine()), c.command);
            EXPECT_EQ(talk.times.hasTalkReply || talk.times.hasWhisperReply, !c.command);
            clock.advance(60000);
        }
    }
}

TEST_F(TalkTest, EachEventIsDecodedOnceAndHandedOnBeforeAndAfter) {
    connections[0].Client = "VD2D";
    QStringList order;
    QList<ChatEvent> seen;
    talk.events.observe = [&](const ChatEvent& e) {
        order.append("observe");
        seen.append(e);
    };
    talk.events.after = [&](const ChatEvent& e) {
        order.append(console.logged.isEmpty() ? "after" : "after the handler's line");
        seen.append(e);
    };
    talk.handleChatEvent(chatEvent(0x05, "Sorc*Kim#2@USEast", "hi"), 0);
    talk.handleChatEvent(chatEvent(0x05, "Sorc*Kim", "hi"), 0);
    // The second logon is left alone by the handler, and still handed on.
    EXPECT_EQ(order, QStringList({"observe", "after", "observe", "after the handler's line"}));
    ASSERT_EQ(seen.size(), 4);
    const ChatName& n = seen[0].name;
    EXPECT_EQ(n.wire, "Sorc*Kim#2@USEast");
    EXPECT_EQ(n.account, "kim");
    EXPECT_EQ(n.gateway, "useast");
    EXPECT_EQ(n.instance, 2);
    EXPECT_EQ(n.character, "Sorc");
    EXPECT_EQ(seen[1].name.wire, n.wire);
    EXPECT_EQ(seen[0].kind(), ChatEventKind::Talk);
    EXPECT_EQ(seen[0].text, "hi");
}

TEST_F(TalkTest, UnsetMasterMatchesNobody) {
    settings.master = "";
    event(0x05, "", "!ver");
    EXPECT_FALSE(sent().contains(CommandRunner::versionLine()));
}

} // namespace
} // namespace talvoro::talk::testing
