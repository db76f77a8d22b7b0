// The gateway's state machine on the manual clock, with the socket played
// by the test: what it sends after Hello, the heartbeat's jitter and ACKs,
// resuming after a drop, Reconnect, Invalid Session, back-off, and close
// codes that stop it.
#include "gatewaysession.h"

#include "backoff.h"

#include "manualclock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::bridge;

namespace {

const QString kToken = QStringLiteral("tok.en-Secret");

struct SessionRig {
    talvoro::testing::ManualClock clock;
    QList<QString> calls; // "fetch", "open URL", "close CODE"
    QList<QJsonObject> sent;
    QList<QPair<NetState, QString>> states;
    QList<QString> dispatched;
    double random = 0.25;
    std::unique_ptr<GatewaySession> session;

    SessionRig() {
        GatewaySession::Hooks hooks;
        hooks.fetchGateway = [this] { calls << QStringLiteral("fetch"); };
        hooks.open = [this](const QUrl& url) { calls << QStringLiteral("open ") + url.toString(); };
        hooks.send = [this](const QByteArray& frame) { sent << QJsonDocument::fromJson(frame).object(); };
        hooks.close = [this](int code) { calls << QStringLiteral("close %1").arg(code); };
        hooks.dispatch = [this](const GatewayFrame& f) { dispatched << f.type; };
        hooks.stateChanged = [this](NetState s, const QString& why) { states.append({s, why}); };
        session = std::make_unique<GatewaySession>(kToken, kDiscordIntentsForTest, clock, std::move(hooks), true,
                                                   [this] { return random; });
    }
    static constexpr int kDiscordIntentsForTest = 33281;

    void frame(const QJsonObject& o) { session->received(QJsonDocument(o).toJson(QJsonDocument::Compact)); }
    void hello(int interval = 40000) { frame({{"op", 10}, {"d", QJsonObject{{"heartbeat_interval", interval}}}}); }
    void dispatch(const QString& t, qint64 s, const QJsonObject& d) { frame({{"op", 0}, {"t", t}, {"s", s}, {"d", d}}); }
    void ready() {
        dispatch("READY", 1,
                 {{"session_id", "abc"},
                  {"resume_gateway_url", "wss://resume.example"},
                  {"user", QJsonObject{{"id", "100"}, {"username", "Talvoro"}}}});
    }
    // From start to Ready on a socket that opened.
    void logOn() {
        session->start();
        session->gatewayFound("wss://gateway.example", 1000, 0);
        session->opened();
        hello();
        ready();
    }
    int op(qsizetype i) const { return sent.at(i).value("op").toInt(-1); }
    int count(int wanted) const {
        int n = 0;
        for (const QJsonObject& o : sent) n += o.value("op").toInt(-1) == wanted;
        return n;
    }
};

TEST(GatewaySession, IdentifiesAfterHelloAndBeatsWithAFirstJitteredBeat) {
    SessionRig rig;
    rig.session->start();
    EXPECT_EQ(rig.calls, QList<QString>{"fetch"});
    EXPECT_EQ(rig.session->state(), NetState::Connecting);
    rig.session->gatewayFound("wss://gateway.example");
    ASSERT_EQ(rig.calls.size(), 2);
    EXPECT_EQ(rig.calls[1], QStringLiteral("open wss://gateway.example/?v=10&encoding=json"));
    rig.session->opened();
    rig.hello(40000);
    ASSERT_EQ(rig.sent.size(), 1);
    const QJsonObject identify = rig.sent[0].value("d").toObject();
    EXPECT_EQ(rig.op(0), kOpIdentify);
    EXPECT_EQ(identify.value("token").toString(), kToken);
    EXPECT_EQ(identify.value("intents").toInt(), 1 | 512 | 32768);

    // First beat at a quarter of the interval (the jitter), then every interval.
    rig.clock.advance(9999);
    EXPECT_EQ(rig.count(kOpHeartbeat), 0);
    rig.clock.advance(1);
    EXPECT_EQ(rig.count(kOpHeartbeat), 1);
    EXPECT_TRUE(rig.sent.back().value("d").isNull()); // no sequence yet
    rig.frame({{"op", 11}});
    rig.ready();
    EXPECT_EQ(rig.session->state(), NetState::Up);
    EXPECT_EQ(rig.session->selfId(), QStringLiteral("100"));
    EXPECT_EQ(rig.states.back().second, QStringLiteral("as Talvoro"));
    rig.clock.advance(40000);
    EXPECT_EQ(rig.count(kOpHeartbeat), 2);
    EXPECT_EQ(rig.sent.back().value("d").toInt(), 1); // the last sequence seen
    // Discord may ask for a beat at once.
    rig.frame({{"op", 1}});
    EXPECT_EQ(rig.count(kOpHeartbeat), 3);
}

TEST(GatewaySession, MissedAckClosesAndResumesAtTheResumeAddress) {
    SessionRig rig;
    rig.logOn();
    rig.dispatch("MESSAGE_CREATE", 7, {});
    rig.clock.advance(10000); // first beat, never acknowledged
    rig.calls.clear();
    rig.clock.advance(40000); // the next beat finds no ACK
    ASSERT_FALSE(rig.calls.isEmpty());
    EXPECT_EQ(rig.calls[0], QStringLiteral("close 4000")); // not 1000: the session stays resumable
    EXPECT_EQ(rig.session->state(), NetState::Waiting);
    EXPECT_TRUE(rig.states.back().second.contains("did not answer a heartbeat")) << rig.states.back().second.toStdString();
    rig.clock.advance(backoff::kFirstDelayMs);
    EXPECT_EQ(rig.calls.back(), QStringLiteral("open wss://resume.example/?v=10&encoding=json"));
    rig.session->opened();
    rig.sent.clear();
    rig.hello();
    ASSERT_EQ(rig.sent.size(), 1);
    EXPECT_EQ(rig.op(0), kOpResume);
    const QJsonObject resume = rig.sent[0].value("d").toObject();
    EXPECT_EQ(resume.value("session_id").toString(), QStringLiteral("abc"));
    EXPECT_EQ(resume.value("seq").toInt(), 7);
    EXPECT_EQ(resume.value("token").toString(), kToken);
    rig.dispatch("RESUMED", 8, {});
    EXPECT_EQ(rig.session->state(), NetState::Up);
}

TEST(GatewaySession, ReconnectAndInvalidSession) {
    SessionRig rig;
    rig.logOn();
    // Reconnect (op 7): at once, resuming.
    rig.calls.clear();
    rig.frame({{"op", 7}});
    rig.clock.advance(0);
    ASSERT_EQ(rig.calls.size(), 2);
    EXPECT_EQ(rig.calls[0], QStringLiteral("close 4000"));
    EXPECT_TRUE(rig.calls[1].startsWith("open wss://resume.example"));

    // Invalid Session, resumable: resume again after one to five seconds.
    rig.session->opened();
    rig.hello();
    rig.calls.clear();
    rig.frame({{"op", 9}, {"d", true}});
    EXPECT_EQ(rig.calls, QList<QString>{"close 4000"});
    rig.clock.advance(1999); // 1 s + a quarter of 4 s
    EXPECT_EQ(rig.calls.size(), 1);
    rig.clock.advance(1);
    EXPECT_TRUE(rig.calls.back().startsWith("open wss://resume.example"));

    // Not resumable: a fresh logon through GET /gateway/bot.
    rig.session->opened();
    rig.hello();
    rig.calls.clear();
    rig.frame({{"op", 9}, {"d", false}});
    EXPECT_EQ(rig.calls, QList<QString>{"close 1000"});
    rig.clock.advance(5000);
    EXPECT_EQ(rig.calls.back(), QStringLiteral("fetch"));
    EXPECT_TRUE(rig.session->sessionId().isEmpty());
}

TEST(GatewaySession, DropsBackOffAndTheSeriesRestartsOnceUpHeld) {
    SessionRig rig;
    rig.random = 0; // no jitter on the waits
    rig.session->start();
    int expected = backoff::kFirstDelayMs;
    for (int attempt = 1; attempt <= 4; ++attempt, expected *= 2) {
        rig.session->gatewayFound("wss://gateway.example");
        rig.session->closed(0, QString()); // the connection failed
        EXPECT_EQ(rig.session->state(), NetState::Waiting);
        rig.calls.clear();
        rig.clock.advance(uint32_t(expected - 1));
        EXPECT_TRUE(rig.calls.isEmpty()) << attempt;
        rig.clock.advance(1);
        EXPECT_EQ(rig.calls, QList<QString>{"fetch"}) << attempt;
    }
    EXPECT_EQ(backoff::nominalDelayMs(30), backoff::kLongestDelayMs);
    // Up for a minute: the next drop waits the first delay again.
    rig.session->gatewayFound("wss://gateway.example");
    rig.session->opened();
    rig.hello();
    rig.ready();
    rig.frame({{"op", 11}});
    for (int i = 0; i < 3; ++i) {
        rig.clock.advance(20000);
        rig.frame({{"op", 11}});
    }
    rig.session->closed(1006, QString());
    rig.calls.clear();
    rig.clock.advance(backoff::kFirstDelayMs);
    EXPECT_TRUE(!rig.calls.isEmpty() && rig.calls.back().startsWith("open wss://resume.example"));
}

TEST(GatewaySession, CloseCodesThatCannotBeMendedStopIt) {
    struct Case {
        int code;
        const char* says;
    };
    const Case cases[] = {{4004, "token"}, {4010, "shard"}, {4011, "sharding"}, {4012, "version"},
                          {4013, "intents"}, {4014, "Message Content intent"}};
    for (const Case& c : cases) {
        SessionRig rig;
        rig.logOn();
        rig.calls.clear();
        rig.session->closed(c.code, kToken); // even a reason holding the token
        EXPECT_EQ(rig.session->state(), NetState::Refused) << c.code;
        EXPECT_TRUE(rig.states.back().second.contains(c.says)) << c.code;
        EXPECT_FALSE(rig.states.back().second.contains(kToken));
        rig.clock.advance(backoff::kLongestDelayMs * 2);
        EXPECT_TRUE(rig.calls.isEmpty()) << c.code; // no new attempt
    }
    // 4007 and 4009 end the session but not the bridge: the next try identifies afresh.
    SessionRig rig;
    rig.logOn();
    rig.session->closed(4009, QStringLiteral("Session timed out: ") + kToken);
    EXPECT_EQ(rig.session->state(), NetState::Waiting);
    EXPECT_FALSE(rig.states.back().second.contains(kToken));
    EXPECT_TRUE(rig.states.back().second.contains("[token]"));
    rig.clock.advance(backoff::kFirstDelayMs);
    EXPECT_EQ(rig.calls.back(), QStringLiteral("fetch"));
}

TEST(GatewaySession, GuardsAgainstAGatewayThatMisbehaves) {
    SessionRig rig;
    rig.session->start();
    // No plain ws:// address when the API is https://.
    rig.session->gatewayFound("ws://gateway.example");
    EXPECT_EQ(rig.session->state(), NetState::Waiting);
    rig.clock.advance(backoff::kFirstDelayMs);
    // An open socket that never gets to Ready is given up.
    rig.session->gatewayFound("wss://gateway.example");
    rig.session->opened();
    rig.calls.clear();
    rig.clock.advance(GatewaySession::kReadyTimeoutMs);
    EXPECT_EQ(rig.calls, QList<QString>{"close 4000"});
    EXPECT_EQ(rig.session->state(), NetState::Waiting);
    // A tiny heartbeat interval is held to the shortest; frames that are not JSON are ignored.
    rig.clock.advance(backoff::kLongestDelayMs);
    rig.session->gatewayFound("wss://gateway.example");
    rig.session->opened();
    rig.session->received("{not json");
    rig.session->received(QByteArray(100, '['));
    rig.hello(1);
    EXPECT_EQ(rig.session->heartbeatIntervalMs(), GatewaySession::kShortestHeartbeatMs);
    // No logons left: wait out session_start_limit's reset before trying.
    SessionRig limited;
    limited.session->start();
    limited.calls.clear();
    limited.session->gatewayFound("wss://gateway.example", 0, 120000);
    EXPECT_TRUE(limited.calls.isEmpty());
    limited.clock.advance(120000);
    EXPECT_EQ(limited.calls, QList<QString>{"fetch"});
}

TEST(GatewaySession, StopClosesNormallyAndForgetsTheSession) {
    SessionRig rig;
    rig.logOn();
    rig.calls.clear();
    rig.session->stop();
    EXPECT_EQ(rig.calls, QList<QString>{"close 1000"});
    EXPECT_EQ(rig.session->state(), NetState::Off);
    rig.clock.advance(backoff::kLongestDelayMs * 2);
    EXPECT_EQ(rig.calls.size(), 1);
    rig.session->start();
    EXPECT_EQ(rig.calls.back(), QStringLiteral("fetch")); // afresh, not a resume
}

} // namespace
