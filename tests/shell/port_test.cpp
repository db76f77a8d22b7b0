// The robot's port as its users meet it: a logged-on robot on the loopback
// server, heard through an observer and driven through the port alone.
#include "channelroster.h"
#include "loopbackrobot.h"

#include <QList>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct Heard : RobotObserver {
    QStringList calls; // in the order told
    QList<ChatEvent> events;
    QString console;
    void consoleText(const QString& text, Rgb) override { console += text; }
    void linkChanged(LinkState s) override { calls << QStringLiteral("link %1").arg(int(s)); }
    void loggedOn() override { calls << "loggedOn"; }
    void disconnected() override { calls << "disconnected"; }
    void chatEvent(const ChatEvent& e) override { events << e; }
    void lineSent(const QString& line) override { calls << "sent " + line; }
    void typedLine(const QString& line) override { calls << "typed " + line; }
};

// Removes itself the first time it is told anything.
struct OneShot : RobotObserver {
    RobotPort* port = nullptr;
    int told = 0;
    void consoleText(const QString&, Rgb) override {
        ++told;
        port->removeObserver(this);
    }
};

} // namespace

TEST(RobotPortTest, ObserversHearTheLinkTheChannelAndTheLines) {
    ManualClock clock(1000);
    LoggedOnRobot r("", &clock);
    RobotPort& port = *r.robot;
    Heard heard;
    OneShot once;
    once.port = &port;
    port.addObserver(&once);
    port.addObserver(&heard);
    EXPECT_EQ(port.status().link, LinkState::Closed);

    port.connect();
    ASSERT_TRUE(waitFor([&] { return r.loggedOn() && port.users().size() >= 2; })) << r.dump();
    EXPECT_EQ(once.told, 1);
    EXPECT_TRUE(heard.console.contains("Talvoro")) << heard.console.toStdString();
    ASSERT_GE(heard.calls.size(), 3);
    EXPECT_EQ(heard.calls.mid(0, 3), (QStringList{QStringLiteral("link %1").arg(int(LinkState::Connecting)),
                                                  QStringLiteral("link %1").arg(int(LinkState::LoggedOn)),
                                                  "loggedOn"}));
    const RobotStatus s = port.status();
    EXPECT_EQ(s.link, LinkState::LoggedOn);
    EXPECT_EQ(s.client, "RATS");
    EXPECT_EQ(s.channel, "Op Talvoro");

    // Names decoded once, for every observer.
    r.server.userJoins("Mallory#2@Azeroth", 0x02);
    ASSERT_TRUE(waitFor([&] {
        return !heard.events.isEmpty() && heard.events.last().kind() == ChatEventKind::Join;
    })) << r.dump();
    const ChatEvent join = heard.events.last();
    EXPECT_EQ(join.name.shown, "Mallory#2@Azeroth");
    EXPECT_EQ(join.name.account, "mallory");
    EXPECT_EQ(join.name.gateway, "azeroth");
    EXPECT_EQ(join.name.instance, 2);
    EXPECT_EQ(join.flags, 0x02u);
    bool listed = false;
    for (const ChannelMember& m : port.users())
        listed |= m.name.shown == "Mallory#2@Azeroth" && m.name.account == "mallory" && m.op();
    EXPECT_TRUE(listed);

    // A typed line is heard before it is handled, then once the queue wrote it.
    heard.calls.clear();
    port.submitLine("hello there");
    ASSERT_TRUE(waitFor([&] { return heard.calls.contains("sent hello there"); })) << r.dump();
    EXPECT_EQ(heard.calls.first(), "typed hello there");

    heard.calls.clear();
    port.disconnect();
    ASSERT_TRUE(waitFor([&] { return heard.calls.contains("disconnected"); })) << r.dump();
    EXPECT_TRUE(heard.calls.contains(QStringLiteral("link %1").arg(int(LinkState::Closed))));
    EXPECT_TRUE(port.users().isEmpty());
    port.removeObserver(&heard);
}

TEST(RobotPortTest, QueuedLinesKeepToTheirOwnersShare) {
    ManualClock clock(1000); // the queue's pacing waits: nothing but the first line goes out
    LoggedOnRobot r("", &clock);
    RobotPort& port = *r.robot;
    const LineSource trivia{"script:trivia", 2};
    EXPECT_EQ(port.queueLine("too early", trivia), QueueVerdict::NotLoggedOn);
    r.logOn();
    waitFor([] { return false; }, 100);

    struct Case {
        QString line;
        LineSource source;
        QueueVerdict verdict;
        int triviaWaiting;
    };
    const QList<Case> cases = {
        {"one", trivia, QueueVerdict::Queued, 0}, // the line in flight is not waiting
        {"two", trivia, QueueVerdict::Queued, 1},
        {"three", trivia, QueueVerdict::Queued, 2},
        {"four", trivia, QueueVerdict::Refused, 2},
        {"another's", {"script:quiz", 1}, QueueVerdict::Queued, 2},
        {"the operator's", {}, QueueVerdict::Queued, 2},
        {QString(kSendBoxMaxLength + 1, 'x'), {}, QueueVerdict::TooLong, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(port.queueLine(c.line, c.source), c.verdict) << c.line.toStdString();
        EXPECT_EQ(port.queuedBy(trivia.owner), c.triviaWaiting) << c.line.toStdString();
    }
    EXPECT_EQ(port.queuedBy("script:quiz"), 1);
    EXPECT_EQ(port.status().queueLength, 5);
    port.clearQueue();
    EXPECT_EQ(port.queuedBy(trivia.owner), 0);
}

TEST(ChannelRosterTest, KeepsTheChannelInTheOrderItCameWhateverTheCase) {
    ChannelRoster roster;
    auto event = [](ChatEventKind kind, const QString& name, uint32_t flags = 0, const QByteArray& text = {}) {
        ChatEvent e;
        e.id = uint32_t(kind);
        e.flags = flags;
        e.name.wire = name.toLatin1();
        e.name.shown = name;
        e.textWire = text;
        e.text = QString::fromLatin1(text);
        return e;
    };
    auto names = [&] {
        QStringList out;
        for (const ChannelMember& m : roster.users()) out << m.name.shown + (m.op() ? "@" : "");
        return out;
    };
    roster.onChatEvent(event(ChatEventKind::Channel, "", 0, "Op Talvoro"));
    roster.onChatEvent(event(ChatEventKind::ShowUser, "carol", 0, "PX3W 0 0"));
    roster.onChatEvent(event(ChatEventKind::Join, "alice"));
    roster.onChatEvent(event(ChatEventKind::Join, "bob"));
    roster.onChatEvent(event(ChatEventKind::UserFlags, "ALICE", 0x02)); // the same user
    roster.onChatEvent(event(ChatEventKind::Leave, "Bob"));
    roster.onChatEvent(event(ChatEventKind::Join, "bob"));
    roster.onChatEvent(event(ChatEventKind::Talk, "dave", 0, "hi")); // talk adds nobody
    EXPECT_EQ(roster.channel(), "Op Talvoro");
    EXPECT_EQ(names(), (QStringList{"carol", "alice@", "bob"}));
    EXPECT_EQ(roster.users().first().product, "W3XP");
    EXPECT_TRUE(roster.users().first().beforeRobot) << "shown on entering: here before the robot";
    EXPECT_FALSE(roster.users().at(1).beforeRobot);

    // The server tells the robot's own flags before it shows it: the product still comes.
    roster.onChatEvent(event(ChatEventKind::UserFlags, "Talvoro", 0x02), 500);
    roster.onChatEvent(event(ChatEventKind::ShowUser, "Talvoro", 0x02, "RATS 0 0"), 900);
    ASSERT_TRUE(roster.member("talvoro"));
    EXPECT_EQ(roster.member("talvoro")->product, "STAR");
    EXPECT_EQ(roster.member("talvoro")->sinceTick, 500u) << "here since it was first seen";

    for (int i = 0; i < ChannelRoster::kMostUsers + 10; ++i)
        roster.onChatEvent(event(ChatEventKind::Join, QStringLiteral("u%1").arg(i)));
    EXPECT_EQ(roster.users().size(), ChannelRoster::kMostUsers);

    roster.onChatEvent(event(ChatEventKind::Channel, "", 0, "Elsewhere"));
    EXPECT_TRUE(roster.users().isEmpty());
    roster.onChatEvent(event(ChatEventKind::Join, "erin"));
    roster.onConnectionClosed();
    EXPECT_TRUE(roster.users().isEmpty());
    EXPECT_TRUE(roster.channel().isEmpty());
}
