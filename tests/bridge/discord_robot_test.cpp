// The whole robot between the loopback Battle.net server and the loopback
// Discord peer, set up as an operator would ([Discord] in Config.ini, the
// token in a file of its own): both directions, escaping and no pings,
// no loops, a long message from Discord within the bridge's share, and
// the token on no console line.
#include "bridgefixture.h"
#include "discordpeer.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct DiscordRobot : RobotOnLoopback {
    void SetUp() override {
        ASSERT_TRUE(peer.start());
        prepareHome = [this](const QString& dir) {
            QFile token(dir + "/DiscordToken");
            ASSERT_TRUE(token.open(QIODevice::WriteOnly));
            token.write(peer.options().token.toUtf8() + "\n");
            token.close();
            token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        };
        startRobot("[Discord]\r\nEnabled=True\r\nChannel=300\r\nTokenFile=DiscordToken\r\nApi=" + peer.api().toUtf8() +
                   "\r\nJoins=False\r\n");
        ASSERT_TRUE(until([&] { return peer.ready(); })) << dump();
        server->userJoins("alice");
        settle();
    }
    int serverCount(const QString& part) const {
        int n = 0;
        for (const QString& line : server->log()) n += line.contains(part);
        return n;
    }
    DiscordPeer peer;
};

TEST_F(DiscordRobot, BothWaysEscapedWithoutPingsOrLoops) {
    server->talk("alice", "hi @everyone and <@100>, **now**");
    ASSERT_TRUE(until([&] { return !peer.created.isEmpty(); })) << dump();
    const QJsonObject sent = peer.created[0];
    EXPECT_EQ(sent.value("content").toString(),
              QStringLiteral("\\<alice> hi @") + QChar(0x200B) + QStringLiteral("everyone and \\<@100>, \\*\\*now\\*\\*"));
    EXPECT_EQ(sent.value("allowed_mentions").toObject(), (QJsonObject{{"parse", QJsonArray{}}}));

    // A person on Discord is heard in the home channel by the name Discord shows.
    QJsonObject ann = peer.message("5", "ann", "hello from <#301>");
    ann.insert("member", QJsonObject{{"nick", "Annie"}});
    peer.say(ann);
    ASSERT_TRUE(serverSaid("CHAT <Annie> hello from #rules")) << dump();

    // The bridge's own message came back on the gateway, and another relay's
    // bot repeats alice: neither is relayed back.
    QJsonObject relay = peer.message("101", "OtherRelay", "<alice> hi from the other relay");
    relay.insert("author", QJsonObject{{"id", "101"}, {"username", "OtherRelay"}, {"bot", true}});
    peer.say(relay);
    peer.say(peer.message("6", "bob", "last"));
    ASSERT_TRUE(serverSaid("CHAT <bob> last")) << dump();
    EXPECT_EQ(serverCount("other relay"), 0);
    EXPECT_EQ(serverCount("alice>"), 0);
    EXPECT_EQ(peer.created.size(), 1); // nothing from Discord went back to Discord

    EXPECT_FALSE(surface.all.contains(peer.options().token));
    EXPECT_TRUE(surface.all.contains("[DISCORD] Connected: channel 300 on Discord.")) << dump();
}

TEST_F(DiscordRobot, FiftyLinesFromDiscordGoInWithinTheBridgesShare) {
    QStringList fifty;
    for (int i = 0; i < 50; ++i) fifty << QStringLiteral("flood line %1").arg(i);
    peer.say(peer.message("5", "ann", fifty.join("\n")));
    ASSERT_TRUE(serverSaid("CHAT <ann> flood line 0")) << dump();
    ASSERT_TRUE(consoleHas("lines from Discord were not relayed.")) << dump();
    const QRegularExpressionMatch m =
        QRegularExpression("(\\d+) lines from Discord were not relayed").match(surface.all);
    ASSERT_TRUE(m.hasMatch());
    const int dropped = m.captured(1).toInt();
    pass(30000);
    const int relayed = serverCount("CHAT <ann> flood line");
    EXPECT_GT(relayed, 0);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(relayed + dropped, 50) << dump();
    // The channel's own talk still gets through beside it.
    server->talk("alice", "still here");
    ASSERT_TRUE(until([&] {
        for (const QJsonObject& m : peer.created)
            if (m.value("content").toString().contains("still here")) return true;
        return false;
    })) << dump();
}

} // namespace
