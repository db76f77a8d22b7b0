// The bridge's shared rules over two fake networks and the whole robot on
// the loopback server, with the keeper's real lists: what goes out, what
// comes in, loops, the queue's share, the keeper's lists and commands from
// the other side.
#include "bridgefixture.h"
#include "serverquota.h"

using namespace talvoro;
using namespace talvoro::testing;
using talvoro::bridge::Bridge;
using talvoro::bridge::NetworkSetup;

namespace {

struct Rules : RobotOnLoopback {
    void SetUp() override {
        startRobot();
        server->userJoins("alice");
        server->userJoins("bob");
        settle();
        bridge::BridgeOptions options;
        options.trigger = QStringLiteral("!");
        options.share = 3;
        options.wire = [this](const QString& t) { return robot->conversation().queue.wire(t); };
        options.longestLine = [this] { return talk::QuotaRules::fromSettings(robot->profile()).longestSendable(); };
        bridge = std::make_unique<Bridge>(*robot, clock, options);
        auto d = std::make_unique<FakeNetwork>("discord", true);
        auto i = std::make_unique<FakeNetwork>("irc", false);
        discord = d.get();
        irc = i.get();
        bridge->add(NetworkSetup{"discord", true, false, std::move(d), {}});
        bridge->add(NetworkSetup{"irc", true, true, std::move(i), {}});
        bridge->heardLine = [this](const BridgeLine& l) { heard.append(l.network + ":" + l.name + ":" + l.text); };
        bridge->start();
    }
    void TearDown() override {
        bridge.reset();
        RobotOnLoopback::TearDown();
    }
    bool sentTo(FakeNetwork* n, const QString& line) { return until([&] { return n->sent.contains(line); }); }

    std::unique_ptr<Bridge> bridge;
    FakeNetwork* discord = nullptr;
    FakeNetwork* irc = nullptr;
    QStringList heard;
};

} // namespace

TEST_F(Rules, ChannelTalkAndEmotesGoOutEscapedButNeverWhispers) {
    server->talk("alice", "hi @everyone");
    server->emote("bob", "waves");
    server->whisper("alice", "a secret");
    ASSERT_TRUE(sentTo(discord, "<alice> hi (at)everyone")) << discord->sent.join("\n").toStdString();
    ASSERT_TRUE(sentTo(irc, "* bob waves"));
    pass(500);
    for (FakeNetwork* n : {discord, irc})
        for (const QString& l : n->sent) EXPECT_FALSE(l.contains("secret")) << l.toStdString();
    // Joins only where Joins=True (IRC here).
    server->userJoins("carol");
    ASSERT_TRUE(sentTo(irc, "-> carol joined"));
    EXPECT_FALSE(discord->sent.join("\n").contains("carol"));
    // ... and both ways: IRC's own joins come into the home channel, Discord's would not.
    irc->presence("dave\r\n/ban alice", true);
    discord->presence("erin", true);
    ASSERT_TRUE(serverSaid("CHAT -> dave  /ban alice joined IRC")) << dump();
    pass(1000);
    EXPECT_FALSE(server->log().join("\n").contains("erin"));
}

TEST_F(Rules, ABurstGoesToTheNetworkInOneHandOver) {
    const int before = discord->sends;
    for (int k = 0; k < 5; ++k) {
        ChatEvent e;
        e.id = uint32_t(ChatEventKind::Talk);
        e.name.shown = QStringLiteral("alice");
        e.name.account = QStringLiteral("alice");
        e.text = QStringLiteral("line %1").arg(k);
        bridge->chatEvent(e);
    }
    clock.turn();
    EXPECT_EQ(discord->sends, before + 1);
    EXPECT_EQ(discord->sent.mid(discord->sent.size() - 5).first(), QStringLiteral("<alice> line 0"));
}

TEST_F(Rules, TheRobotsOwnLinesGoOutMarkedAndItsWhispersStay) {
    robot->submitLine(QStringLiteral("hello from the operator"));
    ASSERT_TRUE(sentTo(discord, "[robot] <Talvoro> hello from the operator")) << dump();
    ASSERT_TRUE(sentTo(irc, "[robot] <Talvoro> hello from the operator"));
    robot->submitLine(QStringLiteral("/w alice psst"));
    pass(3000);
    EXPECT_FALSE(discord->sent.join("\n").contains("psst"));
}

TEST_F(Rules, RemoteLinesComeInNamedAndGoOnToTheOtherNetworkOnly) {
    discord->say("Ann", "111", "hello Battle.net\nsecond line");
    ASSERT_TRUE(serverSaid("CHAT <Ann> hello Battle.net")) << dump();
    ASSERT_TRUE(serverSaid("CHAT <Ann> second line")) << dump();
    ASSERT_TRUE(sentTo(irc, "<Ann (Discord)> hello Battle.net"));
    EXPECT_FALSE(discord->sent.join("\n").contains("hello Battle.net")) << "echoed back where it came from";
    irc->say("nick", "nick", "waves", true);
    ASSERT_TRUE(serverSaid("COMMAND /me nick waves")) << dump();
    ASSERT_TRUE(sentTo(discord, "* nick (IRC) waves"));
    EXPECT_TRUE(heard.contains("discord:Ann:hello Battle.net\nsecond line"));
    const BridgeInfo info = bridge->bridges().first();
    EXPECT_EQ(info.relayedIn, 2);
    EXPECT_EQ(info.state, "up");
}

TEST_F(Rules, OwnAndBotLinesNeverComeBack) {
    discord->say("Talvoro", "1", "loop me", false, true);
    discord->say("OtherRelay", "2", "<alice> hi", false, false, true);
    pass(3000);
    for (const QString& l : server->log()) EXPECT_FALSE(l.contains("loop me") || l.contains("<alice> hi")) << l.toStdString();
    EXPECT_TRUE(heard.isEmpty());
}

TEST_F(Rules, HostileNamesAndTextsCannotCommandTheServer) {
    discord->say("/ban alice", "5", "x");
    discord->say("Eve\r\n/kick bob", "6", QStringLiteral("hi") + QChar(0) + "/kick alice");
    discord->say("Mal", "7", "/kick bob");
    pass(3000);
    for (const QString& l : server->log()) EXPECT_FALSE(l.startsWith("COMMAND /kick") || l.startsWith("COMMAND /ban")) << l.toStdString();
    EXPECT_TRUE(server->log().contains("CHAT </ban alice> x")) << dump();
    EXPECT_TRUE(server->log().contains("CHAT <Mal> /kick bob")) << dump();
}

TEST_F(Rules, AFloodTakesOnlyItsShareAndIsCountedOnce) {
    QStringList lines;
    for (int k = 0; k < 12; ++k) lines << QStringLiteral("flood %1").arg(k);
    discord->say("Ann", "111", lines.join("\n"));
    // The master's kick goes ahead of the flood's lines; his talk still gets an answer slot.
    server->talk("Boss", "!kick bob");
    ASSERT_TRUE(serverSaid("COMMAND /kick bob")) << dump();
    const qsizetype kickAt = server->log().indexOf("COMMAND /kick bob");
    const qsizetype lastFlood = server->log().lastIndexOf(QRegularExpression("^CHAT <Ann> flood"));
    EXPECT_GT(kickAt, 0);
    EXPECT_TRUE(lastFlood < 0 || server->log().mid(0, kickAt).filter("CHAT <Ann>").size() <= 2) << dump();
    pass(20000);
    // One in flight and three waiting: the share; the other eight are said once.
    EXPECT_EQ(server->log().filter(QRegularExpression("^CHAT <Ann> flood")).size(), 4) << dump();
    EXPECT_TRUE(consoleHas("8 lines from Discord were not relayed.")) << dump();
    EXPECT_TRUE(discord->sent.contains("8 lines from Discord were not relayed."));
    EXPECT_EQ(surface.all.count("were not relayed"), 1);
    EXPECT_EQ(bridge->bridges().first().dropped, 8);
    for (const QString& l : server->log()) EXPECT_FALSE(l.contains("FLOOD refused")) << dump();
}

TEST_F(Rules, TheKeepersListsHoldOnBothSides) {
    typed("shitadd eve spam");
    typed("padd badword");
    settle();
    server->userJoins("eve");
    server->talk("eve", "buy my stuff");
    server->talk("alice", "this has BadWord in it");
    irc->say("troll", "troll", "a badword from irc");
    server->talk("bob", "clean line");
    ASSERT_TRUE(sentTo(discord, "<bob> clean line"));
    pass(3000);
    for (const QString& l : discord->sent + irc->sent) {
        EXPECT_FALSE(l.contains("buy my stuff")) << l.toStdString();
        EXPECT_FALSE(l.contains("adWord", Qt::CaseInsensitive)) << l.toStdString();
    }
    for (const QString& l : server->log()) EXPECT_FALSE(l.contains("badword from irc")) << l.toStdString();
    EXPECT_TRUE(consoleHas("Not relayed: a line from troll holds a banned phrase.")) << dump();
}

TEST_F(Rules, WhoAndSeenAreAnsweredWhereTheyWereAsked) {
    server->talk("alice", "I was here");
    settle();
    irc->say("nick", "nick", "!who");
    ASSERT_TRUE(sentTo(irc, "In Keep (3): Talvoro, alice, bob.")) << irc->sent.join("\n").toStdString();
    EXPECT_FALSE(discord->sent.join("\n").contains("In Keep"));
    server->userLeaves("alice");
    settle();
    discord->say("Ann", "111", "!seen alice");
    ASSERT_TRUE(until([&] { return discord->sent.filter(QRegularExpression("^alice: left .* ago")).size() == 1; }))
        << discord->sent.join("\n").toStdString();
    pass(2000);
    for (const QString& l : server->log()) EXPECT_FALSE(l.contains("!who") || l.contains("!seen")) << l.toStdString();
}

TEST_F(Rules, KeeperCommandsOnlyFromRankedDiscordIds) {
    // Unranked, or ranked by a name only: talk like any other.
    discord->say("Boss", "7", "!kick bob");
    irc->say("Boss", "Boss", "!kick bob");
    ASSERT_TRUE(serverSaid("CHAT <Boss> !kick bob")) << dump();
    pass(2000);
    EXPECT_FALSE(server->log().contains("COMMAND /kick bob"));
    typed("add discord:42 90");
    typed("add irc:boss 100");
    settle();
    irc->say("Boss", "boss", "!kick bob");
    discord->say("Ann", "42", "!kick bob being rude");
    ASSERT_TRUE(serverSaid("COMMAND /kick bob being rude")) << dump();
    EXPECT_FALSE(server->log().contains("COMMAND /kick bob")) << "an IRC nick is never a rank";
    // Never above their own rank, never on the master; the answers go back to Discord.
    discord->say("Ann", "42", "!add carol 95");
    discord->say("Ann", "42", "!ban Boss");
    ASSERT_TRUE(sentTo(discord, "You may give ranks below your own (90).")) << discord->sent.join("\n").toStdString();
    ASSERT_TRUE(sentTo(discord, "boss has rank 200; yours is 90."));
    EXPECT_FALSE(irc->sent.join("\n").contains("yours is 90"));
    // Audited with the Discord id, not the name shown.
    const auto audit = robot->keeperStore()->audit(20);
    ASSERT_TRUE(audit);
    bool found = false;
    for (const store::AuditRecord& r : *audit) found = found || (r.action == "kick" && r.actor == "discord:42");
    EXPECT_TRUE(found);
    EXPECT_TRUE(consoleHas("Ann (discord:42) gave the command: kick bob being rude"));
}

TEST_F(Rules, ScriptsAndFrontEndsSendThroughTheBridgesRules) {
    EXPECT_EQ(bridge->send("irc", "hello\nQUIT", "script:x"), QString());
    EXPECT_TRUE(sentTo(irc, "[robot] <Talvoro> hello QUIT"));
    EXPECT_EQ(bridge->send("matrix", "x", "script:x"), "no bridge to matrix");
    EXPECT_EQ(bridge->send("irc", "  ", "script:x"), "nothing to send");
    const QList<BridgeInfo> all = bridge->bridges();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].network, "irc");
    EXPECT_EQ(all[1].detail, "#fake on fake.example");
}


TEST_F(Rules, WhileTheRobotIsAwayTheOtherSideIsToldOnceAndTheRestAfter) {
    robot->disconnect();
    settle();
    discord->say("Ann", "111", "anyone there?");
    pass(1500);
    discord->say("Ann", "111", "hello?");
    pass(1500);
    discord->say("Ann", "111", "still nothing");
    pass(1500);
    EXPECT_EQ(discord->sent.filter("not relayed").size(), 1) << discord->sent.join("\n").toStdString();
    EXPECT_TRUE(discord->sent.contains("1 line from Discord was not relayed: the robot is not in its channel."));
    robot->connect();
    ASSERT_TRUE(until([&] { return robot->connections()[0].LoggedOn && server->clientInChat(); })) << dump();
    ASSERT_TRUE(sentTo(discord, "2 lines from Discord were not relayed.")) << discord->sent.join("\n").toStdString();
}
