// Master commands, from the master in chat and from the operator.
#include "talkfixture.h"

namespace talvoro::talk::testing {
namespace {

TEST_F(TalkTest, CommandsThatQueueLines) {
    connections[0].Channel = "Op Keep";
    struct Case {
        QByteArray command;
        QList<QByteArray> lines;
    } cases[] = {
        {"ver", {CommandRunner::versionLine()}},
        {"VER", {CommandRunner::versionLine()}},
        {"Ver extra", {CommandRunner::versionLine()}},
        {"join x", {"/j  x"}}, // the argument keeps its space
        {"join", {"/j "}},
        {"ignore Spammer", {"/ignore  Spammer"}},
        {"UNIGNORE Spammer", {"/unignore  Spammer"}},
        {"say   hello There", {"hello There"}},
        {"say", {""}},
        {"rejoin", {"/j zorva", "/j Op Keep"}},
        {"jump", {}},
        {"", {}},
        {" ver", {}}, // the word is empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.constData());
        packets.clear();
        talk.commands.RunCommand(c.command);
        clock.advance(60000);
        EXPECT_EQ(sent(), c.lines);
    }
    EXPECT_TRUE(CommandRunner::versionLine().startsWith("Talvoro "));
    EXPECT_TRUE(CommandRunner::versionLine().contains("AIML chat robot"));
}

TEST_F(TalkTest, RejoinComesBackToTheChannelTheRobotIsIn) {
    store.writeSetting("Talvoro", "Home", "Op Home");
    connections[0].Channel.clear();
    talk.commands.RunCommand("rejoin"); // in no channel yet: home
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"/j zorva", "/j Op Home"}));
    packets.clear();
    for (const char* channel : {"Clan Vannick", "Somewhere Else"}) {
        event(0x07, "Zorva", channel);
        clock.advance(60000);
        talk.commands.RunCommand("rejoin");
        clock.advance(60000);
        EXPECT_EQ(sent(), (QList<QByteArray>{"/j zorva", QByteArray("/j ") + channel})) << channel;
        packets.clear();
    }
}

TEST_F(TalkTest, CommandsThatSwitchFlags) {
    settings.useFocus = false;
    talk.runCommand("focus");
    EXPECT_TRUE(settings.useFocus);
    talk.runCommand("FOCUS");
    EXPECT_FALSE(settings.useFocus);
    talk.runCommand("stop");
    EXPECT_FALSE(settings.operate);
    talk.runCommand("Start");
    EXPECT_TRUE(settings.operate);
    EXPECT_TRUE(store.values.isEmpty()); // commands never write Config.ini
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(TalkTest, StopSilencesAnswersButNotTheMaster) {
    event(0x05, "Boss", "!stop");
    clock.advance(5000);
    event(0x05, "kim", "hello there");
    event(0x05, "Boss", "!say still here");
    EXPECT_TRUE(engine->inputs.isEmpty());
    EXPECT_EQ(sent(), QList<QByteArray>{"still here"});
}

TEST_F(TalkTest, CqEmptiesTheQueue) {
    talk.runCommand("say one");
    talk.runCommand("say two");
    talk.runCommand("say three");
    EXPECT_EQ(view.queue.size(), 3);
    talk.runCommand("cq");
    EXPECT_TRUE(view.queue.isEmpty());
    clock.advance(60000);
    EXPECT_EQ(sent(), QList<QByteArray>{"one"});
}

TEST_F(TalkTest, QuitClosesTheProgram) {
    talk.runCommand("quit");
    EXPECT_TRUE(view.closed);
}

TEST_F(TalkTest, BotTypeChangesOnlyToAnExistingPersonality) {
    ASSERT_TRUE(QDir(home.path()).mkpath("BotType/wise"));
    ASSERT_TRUE(QDir(home.path()).mkpath("BotType/default"));
    int created = 0;
    talk.createEngine() = [&](QString*) {
        ++created;
        return std::unique_ptr<EngineObject>(std::make_unique<FakeEngine>());
    };
    for (const char* missing : {" nobody", "", " ..", " .", " ../BotType"}) {
        SCOPED_TRACE(missing);
        console = RecordingConsole{};
        talk.runCommand(QString("bottype") + missing);
        ASSERT_EQ(console.fades.size(), 1);
        EXPECT_TRUE(console.fades[0].text.startsWith("[BOT] "));
        EXPECT_TRUE(console.fades[0].text.contains("does not exist"));
    }
    EXPECT_EQ(settings.botType, "default");
    EXPECT_TRUE(store.values.isEmpty());
    EXPECT_EQ(created, 0);
    EXPECT_EQ(talk.binding.AIML(), engine); // the running engine stays

    talk.runCommand("bottype  Wise ");
    EXPECT_EQ(settings.botType, "Wise");
    EXPECT_EQ(store.readSetting("Commands", "BotType"), "Wise");
    EXPECT_EQ(created, 1);
    EXPECT_TRUE(QDir::currentPath().endsWith("/BotType/wise"));
    EXPECT_TRUE(sent().isEmpty());
}

} // namespace
} // namespace talvoro::talk::testing
