// The robot's own side of a quiet link on a manual clock: SID_NULL when it
// has sent nothing for NullInterval, LinkTimeout when the server has sent
// nothing, and the line that says a link was given up for silence, unlike
// a close by the server. The reconnect policy then goes on as always.
#include "bnetfakes.h"
#include "loopbackserver.h"
#include "reconnectpolicy.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const QString kClosedByServer = "[BOT] Connection was closed forcefully!";

struct Watch : ::testing::Test, Harness {
    Watch() {
        settings.reconnect = true;
        client().hooks.onClosed = [this](uint16_t) { policy.connectionClosed(); };
        policy.connectRequested();
    }
    // Connected and in chat, with the logon's writes and lines forgotten.
    void inChat() {
        connected();
        record().LoggedOn = true;
        socket().writes.clear();
        console.lines.clear();
    }
    qsizetype nulls() const { return socket_->sent(0x00).size(); }

    ReconnectPolicy policy{console, settings, clock, [this] { client().OpenConnection(0); }, [] { return 0.0; }};
};

TEST_F(Watch, AQuietLinkGetsSidNullAtTheIntervalAndOnlyInChat) {
    connected(); // logging on, not yet in chat
    socket().writes.clear();
    clock.advance(31000);
    EXPECT_EQ(nulls(), 0);
    record().LoggedOn = true;
    clock.advance(29000); // one interval after the last time it was due
    ASSERT_EQ(nulls(), 1);
    EXPECT_EQ(socket().sent(0x00).first(), hex("ff000400"));
    clock.advance(29999);
    EXPECT_EQ(nulls(), 1);
    clock.advance(1);
    EXPECT_EQ(nulls(), 2);
    // Anything written counts as traffic: the next SID_NULL waits a full interval after it.
    clock.advance(10000);
    client().writeRaw(0, hex("ff0e0600410000"));
    clock.advance(29999);
    EXPECT_EQ(nulls(), 2);
    clock.advance(1);
    EXPECT_EQ(nulls(), 3);
    EXPECT_TRUE(console.lines.filter("No answer").isEmpty());
    EXPECT_TRUE(socket().connected);
}

TEST_F(Watch, NoSidNullWhenSwitchedOffAndNoneAfterTheClose) {
    settings.link.nullInterval = 0;
    inChat();
    clock.advance(3600 * 1000);
    EXPECT_EQ(nulls(), 0);
    settings.link.nullInterval = 30;
    inChat();
    client().CloseConnection(0);
    socket().connected = true; // even a socket that would still take bytes
    socket().writes.clear();
    policy.disconnectRequested();
    clock.advance(3600 * 1000);
    EXPECT_EQ(nulls(), 0);
}

TEST_F(Watch, LinkTimeoutGivesUpASilentServerAndTheReconnectPolicyTakesOver) {
    settings.link.linkTimeout = 240;
    inChat();
    // Anything from the server starts the count again.
    clock.advance(200 * 1000);
    socket().deliver(hex("ff000400"));
    clock.advance(239 * 1000);
    EXPECT_TRUE(socket().connected);
    clock.advance(1000);
    EXPECT_FALSE(socket().connected);
    EXPECT_EQ(console.lines, QStringList({"[BOT] No answer from the server for 240 s; the link is given up.",
                                          "[BOT] Socket closed.", "[BOT] Reconnecting in 5 seconds (attempt 1)."}));
    EXPECT_FALSE(console.lines.contains(kClosedByServer));
    EXPECT_FALSE(record().LoggedOn);
    const int connects = socket().connects;
    clock.advance(5000);
    EXPECT_EQ(socket().connects, connects + 1);
}

TEST_F(Watch, LinkTimeoutOffKeepsASilentLinkForever) {
    inChat();
    clock.advance(24u * 3600 * 1000);
    EXPECT_TRUE(socket().connected);
    EXPECT_TRUE(record().LoggedOn);
    EXPECT_GT(nulls(), 2000);
}

TEST_F(Watch, TheSystemGivingUpIsToldApartFromACloseByTheServer) {
    inChat();
    socket().connected = false;
    socket().events.onNoAnswer(131);
    EXPECT_EQ(console.lines, QStringList({"[BOT] No answer from the server for 131 s; the link is given up.",
                                          "[BOT] Socket closed.", "[BOT] Reconnecting in 5 seconds (attempt 1)."}));
    policy.connectRequested();
    inChat();
    socket().peerClose();
    EXPECT_EQ(console.lines, QStringList({kClosedByServer, "[BOT] Socket closed.",
                                          "[BOT] Reconnecting in 5 seconds (attempt 1)."}));
}

TEST_F(Watch, PacketsThatCameBeforeTheSilenceAreHandledFirst) {
    inChat();
    socket().pending = LoopbackServer::chatEvent(0x05, 0, "bob", "last words");
    socket().connected = false;
    socket().events.onNoAnswer(125);
    ASSERT_EQ(chatEvents.size(), 1);
    EXPECT_TRUE(chatEvents[0].contains("last words"));
    EXPECT_EQ(console.lines.first(), "[BOT] No answer from the server for 125 s; the link is given up.");
}

} // namespace
