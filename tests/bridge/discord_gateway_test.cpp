// The Discord network's gateway against the loopback peer: logging on,
// heartbeats, a dead link noticed, a drop resumed with what was missed,
// Invalid Session and Reconnect, close codes that stop it.
#include "discordfixture.h"

#include "backoff.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace talvoro::bridge;
using namespace talvoro::bridge::testing;
using talvoro::testing::DiscordPeer;
using talvoro::testing::waitFor;

namespace {

TEST(DiscordGateway, HelloIdentifyReadyAndHeartbeats) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    EXPECT_EQ(rig.peer.gatewayFetches, 1);
    EXPECT_EQ(rig.peer.authorizations.value(0), "Bot " + rig.peer.options().token.toUtf8());
    ASSERT_EQ(rig.peer.connections(), 1);
    const QUrl url = rig.peer.connectUrls[0];
    EXPECT_EQ(url.path(), QStringLiteral("/gateway"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue("v"), QStringLiteral("10"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue("encoding"), QStringLiteral("json"));
    ASSERT_EQ(rig.peer.count(2), 1);
    EXPECT_EQ(rig.peer.frames[0].d().value("intents").toInt(), 1 | 512 | 32768);
    EXPECT_EQ(rig.net->selfId(), rig.peer.options().botId);
    EXPECT_TRUE(waitFor([&] { return rig.net->detail() == "#general on Discord (channel 300)"; }));

    rig.clock.advance(uint32_t(rig.firstBeatMs() - 1));
    EXPECT_EQ(rig.peer.count(1), 0);
    rig.clock.advance(1);
    ASSERT_TRUE(waitFor([&] { return rig.peer.count(1) == 1; }));
    for (int beat = 2; beat <= 4; ++beat) {
        rig.clock.advance(uint32_t(rig.peer.options().heartbeatMs));
        ASSERT_TRUE(waitFor([&] { return rig.peer.count(1) == beat; })) << beat;
    }
    EXPECT_EQ(rig.net->state(), NetState::Up); // every beat was acknowledged
    EXPECT_EQ(rig.peer.connections(), 1);
}

TEST(DiscordGateway, MissedAckIsADeadLinkResumedWithWhatWasMissed) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    const QString session = rig.peer.sessionId();
    rig.peer.ackHeartbeats = false;
    rig.clock.advance(uint32_t(rig.firstBeatMs()));
    ASSERT_TRUE(waitFor([&] { return rig.peer.count(1) == 1; }));
    rig.clock.advance(uint32_t(rig.peer.options().heartbeatMs)); // the next beat finds no ACK
    EXPECT_EQ(rig.net->state(), NetState::Waiting);
    ASSERT_TRUE(waitFor([&] { return !rig.peer.linked(); }));
    rig.peer.say(rig.peer.message("5", "ann", "said while the link was down"));

    rig.peer.ackHeartbeats = true;
    rig.clock.advance(talvoro::backoff::kFirstDelayMs);
    ASSERT_TRUE(rig.up());
    ASSERT_EQ(rig.peer.connections(), 2);
    EXPECT_EQ(rig.peer.connectUrls[1].path(), QStringLiteral("/resume"));
    EXPECT_EQ(rig.peer.count(6), 1);
    EXPECT_EQ(rig.peer.count(2), 1); // resumed, not logged on again
    EXPECT_EQ(rig.peer.sessionId(), session);
    EXPECT_TRUE(rig.heardText("said while the link was down"));
    EXPECT_EQ(rig.peer.gatewayFetches, 1);
}

TEST(DiscordGateway, DroppedLinkResumes) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    rig.peer.drop();
    ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Waiting; }));
    rig.peer.say(rig.peer.message("5", "ann", "missed one"));
    rig.peer.say(rig.peer.message("5", "ann", "missed two"));
    rig.clock.advance(talvoro::backoff::kFirstDelayMs);
    ASSERT_TRUE(rig.up());
    EXPECT_TRUE(rig.heardText("missed two"));
    EXPECT_EQ(rig.heard.size(), 2);
    EXPECT_EQ(rig.heard[0].text, QStringLiteral("missed one"));
    EXPECT_EQ(rig.peer.count(6), 1);
    EXPECT_EQ(rig.peer.count(2), 1);
}

TEST(DiscordGateway, InvalidSessionAndReconnect) {
    NetworkRig rig;
    ASSERT_TRUE(rig.startUp());
    // Reconnect (op 7): a new socket at the resume address, at once.
    rig.peer.sendOp(7, QJsonValue::Null);
    ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Waiting; }));
    rig.clock.advance(0);
    ASSERT_TRUE(rig.up());
    EXPECT_EQ(rig.peer.connectUrls.last().path(), QStringLiteral("/resume"));
    EXPECT_EQ(rig.peer.count(6), 1);

    // Invalid Session, not resumable: after one to five seconds, a fresh Identify.
    rig.peer.sendOp(9, false);
    ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Waiting; }));
    rig.clock.advance(5000);
    ASSERT_TRUE(rig.up());
    EXPECT_EQ(rig.peer.count(2), 2);
    EXPECT_EQ(rig.peer.gatewayFetches, 2);
    EXPECT_EQ(rig.peer.connectUrls.last().path(), QStringLiteral("/gateway"));

    // A Resume the peer no longer knows ends in Invalid Session and a fresh Identify too.
    rig.peer.forgetSession();
    rig.peer.drop();
    ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Waiting; }));
    rig.clock.advance(talvoro::backoff::kFirstDelayMs);
    ASSERT_TRUE(waitFor([&] { return rig.peer.count(6) == 2 && rig.net->state() == NetState::Waiting; }));
    rig.clock.advance(5000);
    ASSERT_TRUE(rig.up());
    EXPECT_EQ(rig.peer.count(2), 3);
}

TEST(DiscordGateway, CloseCodesThatCannotBeMendedStopWithAClearLine) {
    {
        DiscordPeer::Options options;
        options.allowedIntents = 1 | 512; // the Message Content intent is off in the portal
        NetworkRig rig(options);
        rig.net->start();
        ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Refused; }));
        EXPECT_TRUE(rig.states.back().second.contains("Message Content intent")) << rig.states.back().second.toStdString();
        rig.clock.advance(10 * 60 * 1000);
        EXPECT_EQ(rig.peer.connections(), 1); // no new attempt
    }
    {
        NetworkRig rig;
        ASSERT_TRUE(rig.startUp());
        rig.peer.closeWith(4004, QStringLiteral("Authentication failed for ") + rig.peer.options().token);
        ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Refused; }));
        EXPECT_TRUE(rig.states.back().second.contains("token file"));
        for (const QString& line : rig.shown()) EXPECT_FALSE(line.contains(rig.peer.options().token)) << line.toStdString();
    }
}

TEST(DiscordGateway, TheTokenIsNeverShown) {
    // A wrong token: refused at GET /gateway/bot, and no line says it.
    const QString wrong = QStringLiteral("wrong.token-Secret_ABCDEFGHIJ");
    NetworkRig rig({}, wrong);
    rig.net->start();
    ASSERT_TRUE(waitFor([&] { return rig.net->state() == NetState::Refused; }));
    EXPECT_TRUE(rig.states.back().second.contains("401"));
    EXPECT_EQ(rig.peer.authorizations.value(0), "Bot " + wrong.toUtf8()); // only in the header
    rig.net->send({QStringLiteral("a line after the refusal")});
    for (const QString& line : rig.shown()) EXPECT_FALSE(line.contains(wrong)) << line.toStdString();
    EXPECT_EQ(rig.peer.connections(), 0);

    // Settings that would put the token on the network in the clear are refused before anything goes.
    talvoro::testing::ManualClock clock;
    DiscordConfig config;
    config.channelId = "300";
    config.token = wrong;
    config.api = "http://discord.example/api/v10";
    DiscordNetwork clear(config, clock, clock);
    QString why;
    clear.stateChanged = [&why](NetState, const QString& w) { why = w; };
    clear.start();
    EXPECT_EQ(clear.state(), NetState::Refused);
    EXPECT_TRUE(why.contains("https://"));
    EXPECT_FALSE(why.contains(wrong));
}

TEST(DiscordGateway, SettingsThatCannotWork) {
    struct Case {
        const char* channel;
        const char* token;
        const char* api;
        const char* says;
    };
    const Case cases[] = {
        {"", "t", "https://discord.com/api/v10", "Channel is not set"},
        {"#general", "t", "https://discord.com/api/v10", "digits"},
        {"300", "", "https://discord.com/api/v10", "token"},
        {"300", "has space", "https://discord.com/api/v10", "token"},
        {"300", "t", "ftp://discord.com", "https://"},
        {"300", "t", "http://10.0.0.1/api", "https://"},
        {"300", "t", "https://discord.com/api/v10", ""},
        {"300", "t", "http://127.0.0.1:5/api/v10", ""},
        {"300", "t", "http://localhost:5/api/v10", ""},
    };
    for (const Case& c : cases) {
        DiscordConfig config{c.channel, c.token, c.api, false};
        const QString why = checkDiscordConfig(config);
        if (!*c.says) EXPECT_TRUE(why.isEmpty()) << c.api << ": " << why.toStdString();
        else EXPECT_TRUE(why.contains(c.says)) << c.channel << "/" << c.api << ": " << why.toStdString();
    }
}

} // namespace
