// The reconnect policy on a manual clock: the waits, the jitter, the start
// over after a logon that held, and what disarms it; and what the client
// tells it (closes, logons, refusals with their reasons).
#include "reconnectpolicy.h"

#include "bnetfakes.h"
#include "fakes.h"
#include "manualclock.h"

#include "../../tests/support/loopback/loopbackserver.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

struct Policy : ::testing::Test {
    Policy() { settings.reconnect = true; }

    // Advances to just before the wait ends, then onto it: the attempt must
    // come exactly at delayMs.
    void expectAttemptAfter(int delayMs) {
        const int before = attempts;
        clock.advance(uint32_t(delayMs - 1));
        EXPECT_EQ(attempts, before) << "too early, wanted " << delayMs;
        clock.advance(1);
        EXPECT_EQ(attempts, before + 1) << "not at " << delayMs;
    }

    RecordingConsole console;
    Settings settings;
    ManualClock clock;
    double jitter = 0.0;
    int attempts = 0;
    ReconnectPolicy policy{console, settings, clock, [this] { ++attempts; }, [this] { return jitter; }};
};

TEST_F(Policy, WaitsDoubleFromFiveSecondsUpToFiveMinutes) {
    policy.connectRequested();
    const int expected[] = {5, 10, 20, 40, 80, 160, 300, 300};
    for (int k = 0; k < 8; ++k) {
        policy.connectionClosed();
        EXPECT_EQ(console.lines.last(),
                  QString("[BOT] Reconnecting in %1 seconds (attempt %2).").arg(expected[k]).arg(k + 1));
        expectAttemptAfter(expected[k] * 1000);
        EXPECT_EQ(console.lines.last(), QString("[BOT] Reconnecting, attempt %1.").arg(k + 1));
    }
    // One line per wait and one per attempt, nothing else.
    EXPECT_EQ(console.lines.size(), 16);
    EXPECT_EQ(console.fades.first().color, (Rgb{220, 220, 120}));
}

TEST_F(Policy, TellsHowLongUntilTheNextTry) {
    policy.setTickSource(&clock);
    policy.connectRequested();
    EXPECT_EQ(policy.nextTryInMs(), -1); // not waiting
    clock.advance(0xFFFFFFFFu - clock.tickCount() - 1000); // the wait spans the tick wrap
    policy.connectionClosed();
    EXPECT_EQ(policy.nextTryInMs(), 5000);
    clock.advance(3500);
    EXPECT_EQ(policy.nextTryInMs(), 1500);
    clock.advance(1500);
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(policy.nextTryInMs(), -1);
}

TEST_F(Policy, JitterShortensEachWaitByUpToAFifth) {
    const std::pair<double, int> cases[] = {{0.5, 4500}, {0.999, 4001}, {2.0, 4000}, {-1.0, 5000}};
    for (const auto& [fraction, delay] : cases) {
        jitter = fraction;
        policy.connectRequested(); // each case starts the series again
        policy.connectionClosed();
        expectAttemptAfter(delay);
    }
    EXPECT_TRUE(console.lines.contains("[BOT] Reconnecting in 4.5 seconds (attempt 1)."));
    jitter = 0.5;
    for (int k = 2; k <= 9; ++k) {
        policy.connectionClosed();
        clock.advance(10 * 60 * 1000);
    }
    EXPECT_EQ(console.lines.at(console.lines.size() - 2), "[BOT] Reconnecting in 270 seconds (attempt 9).");
}

TEST_F(Policy, OnlyALogonThatHeldStartsTheSeriesAgain) {
    policy.connectRequested();
    policy.connectionClosed();
    expectAttemptAfter(5000);
    policy.loggedOn();
    clock.advance(ReconnectPolicy::kStableLogonMs - 1); // dropped just short of a minute
    policy.connectionClosed();
    expectAttemptAfter(10000);
    policy.loggedOn();
    clock.advance(ReconnectPolicy::kStableLogonMs);
    policy.connectionClosed();
    expectAttemptAfter(5000);
}

TEST_F(Policy, NothingHappensUnlessArmedAndSwitchedOn) {
    struct Case {
        const char* name;
        bool reconnect;
        std::function<void(ReconnectPolicy&)> before;
    };
    const Case cases[] = {
        {"never connected", true, [](ReconnectPolicy&) {}},
        {"setting off", false, [](ReconnectPolicy& p) { p.connectRequested(); }},
        {"disconnected", true,
         [](ReconnectPolicy& p) {
             p.connectRequested();
             p.disconnectRequested();
         }},
        {"refused, setting off", false,
         [](ReconnectPolicy& p) {
             p.connectRequested();
             p.logonRefused("wrong password");
         }},
    };
    for (const auto& c : cases) {
        console.lines.clear();
        settings.reconnect = c.reconnect;
        c.before(policy);
        policy.connectionClosed();
        clock.advance(60 * 60 * 1000);
        EXPECT_EQ(attempts, 0) << c.name;
        EXPECT_TRUE(console.lines.isEmpty()) << c.name << ": " << console.lines.join(" | ").toStdString();
    }
}

TEST_F(Policy, ARefusalSaysWhyAndWaitsForTheOperator) {
    policy.connectRequested();
    policy.logonRefused("wrong password");
    EXPECT_EQ(console.lines,
              QStringList({"[BOT] Not reconnecting: wrong password. Choose Connect once that is mended."}));
    EXPECT_EQ(console.fades.last().color, (Rgb{255, 100, 100}));
    policy.connectionClosed(); // the close that follows the refusal
    clock.advance(60 * 60 * 1000);
    EXPECT_EQ(attempts, 0);
    EXPECT_FALSE(policy.armed());
    // A refusal that leaves the link open and a later drop by the server.
    policy.connectRequested();
    policy.logonRefused("the account requires an upgrade");
    policy.connectionClosed();
    clock.advance(60 * 60 * 1000);
    EXPECT_EQ(attempts, 0);
    // Connect arms it again.
    policy.connectRequested();
    policy.connectionClosed();
    expectAttemptAfter(5000);
}

TEST_F(Policy, DisconnectWhileWaitingStopsIt) {
    policy.connectRequested();
    policy.connectionClosed();
    clock.advance(3000);
    policy.disconnectRequested();
    EXPECT_EQ(console.lines.last(), "[BOT] Reconnecting stopped.");
    EXPECT_FALSE(policy.waiting());
    clock.advance(60 * 60 * 1000);
    EXPECT_EQ(attempts, 0);
    // A Connect during a wait is the attempt itself: the wait is dropped.
    policy.connectRequested();
    policy.connectionClosed();
    policy.connectRequested();
    EXPECT_FALSE(policy.waiting());
    clock.advance(60 * 60 * 1000);
    EXPECT_EQ(attempts, 0);
}

TEST_F(Policy, SwitchedOffByAReloadWhileWaiting) {
    policy.connectRequested();
    policy.connectionClosed();
    settings.reconnect = false;
    clock.advance(5000);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(console.lines.size(), 1);
}

// What the client reports, in order, on a scripted socket.
struct Reports : Harness {
    explicit Reports(const QByteArray& product) : Harness(product) {
        client().hooks.onClosed = [this](uint16_t) { events << "closed"; };
        client().hooks.onLoggedOn = [this](uint16_t) { events << "logged on"; };
        client().hooks.onLogonRefused = [this](uint16_t, const QString& why) { events << "refused: " + why; };
    }
    QStringList events;
};

QByteArray dword(uint32_t v) {
    QByteArray out(4, '\0');
    for (int k = 0; k < 4; ++k) out[k] = char(uint8_t(v >> (8 * k)));
    return out;
}
QByteArray packet(uint8_t id, const QByteArray& payload) { return LoopbackServer::packet(id, payload); }
QByteArray authInfoReply() { return packet(0x50, dword(0) + dword(1) + dword(0) + QByteArray(8, '\0') + "v\0x\0"); }
QByteArray nlsLogonReply(uint32_t s) { return packet(0x53, dword(s) + QByteArray(64, 'x')); }

TEST(ClientReports, ClosesAndLogonsButNotTheCloseBeforeAConnect) {
    Reports r("RATS");
    r.connected(); // OpenConnection closes first: no loss
    EXPECT_TRUE(r.events.isEmpty());
    r.socket().deliver(authInfoReply() + packet(0x3A, dword(0)) + packet(0x0A, QByteArray("Talvoro\0RATS\0", 13)));
    EXPECT_EQ(r.events, QStringList({"logged on"}));
    r.socket().peerClose();
    EXPECT_EQ(r.events, QStringList({"logged on", "closed"}));
    r.client().OpenConnection(0);
    r.socket().fail(); // the connect fails
    EXPECT_EQ(r.events, QStringList({"logged on", "closed", "closed"}));
}

TEST(ClientReports, EveryRefusalSaysWhyBeforeTheClose) {
    struct Case {
        QByteArray product;
        std::function<void(Reports&)> setup;
        QList<QByteArray> replies; // after the auth-info reply
        QString why;
        bool closed;
    };
    const Case cases[] = {
        {"RATS", nullptr, {packet(0x3A, dword(2))}, "wrong password", true},
        {"RATS", nullptr, {packet(0x3A, dword(6))}, "the account is closed", true},
        {"RATS", nullptr, {packet(0x3A, dword(9))}, "the server refused the logon (status 9)", true},
        {"RATS", nullptr, {packet(0x3A, dword(1)), packet(0x3D, dword(4))}, "the name is in use", true},
        {"RATS", nullptr, {packet(0x3A, dword(1)), packet(0x3D, dword(3))},
         "the server refused to create the account (status 3)", true},
        {"RATS", [](Reports& r) { r.logon.present = false; }, {}, "the logon library libbncsutil.so could not be loaded",
         false},
        {"3RAW", [](Reports& r) { r.logon.failInit = true; }, {}, "the NLS logon could not be started", true},
        {"3RAW", nullptr, {nlsLogonReply(5)}, "the account requires an upgrade", false},
        {"3RAW", nullptr, {nlsLogonReply(7)}, "the server refused the logon (status 7)", false},
        {"3RAW", [](Reports& r) { r.logon.failCreate = true; }, {nlsLogonReply(1)}, "the product version is too old",
         false},
        {"3RAW", nullptr, {nlsLogonReply(1), packet(0x52, dword(4))}, "the name is in use", true},
        {"3RAW", nullptr, {nlsLogonReply(0), packet(0x54, dword(2))}, "wrong password", true},
        {"3RAW", nullptr, {nlsLogonReply(0), packet(0x54, dword(6))}, "the account is closed", true},
    };
    for (const auto& c : cases) {
        Reports r(c.product);
        if (c.setup) c.setup(r);
        r.connected();
        r.socket().deliver(authInfoReply());
        for (const auto& reply : c.replies) r.socket().deliver(reply);
        QStringList expected = {"refused: " + c.why};
        if (c.closed) expected << "closed";
        EXPECT_EQ(r.events, expected) << c.why.toStdString();
    }
    // A [Versions] value that cannot be read stops the logon for good too.
    Reports r("RATS");
    r.store.writeSetting("Versions", "STARVerbyte", "zz");
    r.connected();
    EXPECT_EQ(r.events, QStringList({"refused: [Versions] STARVerbyte is missing or not a hexadecimal number"}));
}

} // namespace
