// Opening and closing the connection, the socket events, receive framing and
// dispatch, all on a scripted socket.
#include "bnetfakes.h"

#include "../../tests/support/loopback/loopbackserver.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const Rgb Red{255, 100, 100};

QByteArray packet(uint8_t id, const QByteArray& payload) { return LoopbackServer::packet(id, payload); }

TEST(Connection, OpenClosesFirstThenConnectsToServerOnPort6112OrTheGivenPort) {
    Harness h;
    h.client().openConnection();
    EXPECT_EQ(h.console.lines, QStringList({"[BOT] Socket closed.", "[BOT] Connecting socket..."}));
    EXPECT_EQ(h.console.fades[0].color, Red);
    EXPECT_EQ(h.console.fades[1].color, (Rgb{220, 220, 120}));
    EXPECT_EQ(h.socket().host, "bnet.example");
    EXPECT_EQ(h.socket().port, 6112);

    h.record().Server = "10.0.0.7:16112";
    h.client().openConnection();
    EXPECT_EQ(h.socket().host, "10.0.0.7");
    EXPECT_EQ(h.socket().port, 16112);
}

TEST(Connection, ARefusedOrUnreachableServerHasItsOwnLine) {
    // A connection that was never made is not one the server closed.
    struct Case {
        const char* server;
        bool tried; // the socket tried, and failed
        const char* line;
    } cases[] = {
        {"", false, "[BOT] Could not connect to the server: no server is set (Server= in Config.ini)."},
        {"host:notaport", false, "[BOT] Could not connect to host: the port is not a number from 1 to 65535."},
        {"bnet.example", true, "[BOT] Could not connect to bnet.example port 6112: refused."},
    };
    for (const Case& c : cases) {
        Harness h;
        h.record().Server = c.server;
        h.client().openConnection();
        if (c.tried) h.socket().fail();
        EXPECT_EQ(h.console.lines, QStringList({"[BOT] Socket closed.", "[BOT] Connecting socket...", c.line,
                                                "[BOT] Socket closed."}))
            << c.server;
        EXPECT_EQ(h.console.fades[2].color, Red);
    }
    // Once connected, an error is the server's close, as before.
    Harness h;
    h.client().openConnection();
    h.socket().accept();
    h.console.lines.clear();
    h.socket().fail();
    EXPECT_TRUE(h.console.lines.contains("[BOT] Connection was closed forcefully!")) << h.console.lines.join("\n").toStdString();
}

TEST(Connection, PeerCloseResetsLogonFieldsAndKeepsChannelAndName) {
    Harness h;
    h.connected();
    auto& r = h.record();
    r.Channel = "Op Talvoro";
    r.UniqueName = "Talvoro#2";
    r.LoggedOn = true;
    r.ServerToken = 77;
    r.NlsHandle = &h.logon.handleStorage[0];
    h.socket().deliver(hex("ff0f10")); // a partial packet waiting
    h.console.lines.clear();
    h.socket().peerClose();
    EXPECT_EQ(h.console.lines,
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed."}));
    EXPECT_FALSE(r.LoggedOn);
    EXPECT_EQ(r.ServerToken, 0);
    EXPECT_EQ(r.ClientToken, 0);
    EXPECT_EQ(r.NlsHandle, nullptr);
    EXPECT_EQ(h.logon.freed.size(), 1);
    EXPECT_TRUE(r.ReceiveBuffer.isEmpty());
    EXPECT_EQ(r.Channel, "Op Talvoro");
    EXPECT_EQ(r.UniqueName, "Talvoro#2");
}

TEST(Connection, DisconnectWhenClosedOnlyPrintsAgainAndReconnectStartsFresh) {
    Harness h;
    h.client().closeConnection();
    h.client().closeConnection();
    EXPECT_EQ(h.console.lines, QStringList({"[BOT] Socket closed.", "[BOT] Socket closed."}));

    h.connected();
    h.record().LoggedOn = true;
    h.console.lines.clear();
    h.client().openConnection();
    EXPECT_FALSE(h.record().LoggedOn);
    EXPECT_EQ(h.console.lines, QStringList({"[BOT] Socket closed.", "[BOT] Connecting socket..."}));
    EXPECT_EQ(h.socket().connects, 2);
}

struct Framing : ::testing::Test {
    Framing() {
        h.connected();
        h.socket().writes.clear();
        h.console.lines.clear();
    }
    Harness h;
};

TEST_F(Framing, JoinedSplitAndLargePacketsAreHandedOnWholeAndInOrder) {
    const QByteArray a = packet(0x0F, "first");
    const QByteArray b = packet(0x0F, "second");
    h.socket().deliver(a + b);
    EXPECT_EQ(h.chatEvents, QList<QByteArray>({a, b}));

    const QByteArray big = packet(0x0F, QByteArray(296, 'z'));
    ASSERT_EQ(big.mid(2, 2), hex("2c01"));
    const QByteArray after = packet(0x0F, "after");
    const QByteArray stream = big + after;
    h.chatEvents.clear();
    h.socket().deliver(stream.left(3));
    h.socket().deliver(stream.mid(3, 200));
    EXPECT_TRUE(h.chatEvents.isEmpty());
    h.socket().deliver(stream.mid(203));
    ASSERT_EQ(h.chatEvents.size(), 2);
    EXPECT_EQ(h.chatEvents[0].size(), 300);
    EXPECT_EQ(h.chatEvents[0], big);
    EXPECT_EQ(h.chatEvents[1], after);
    EXPECT_TRUE(h.record().ReceiveBuffer.isEmpty());
}

TEST_F(Framing, NullIsAnsweredAndUnknownIdsSkipped) {
    h.socket().deliver(hex("ff000400") + packet(0x65, "??") + packet(0x59, "") + packet(0x0F, "x"));
    EXPECT_EQ(h.socket().writes, QList<QByteArray>({hex("ff000400")}));
    EXPECT_EQ(h.chatEvents.size(), 1);
    EXPECT_TRUE(h.console.lines.isEmpty());
}

TEST_F(Framing, PingsAreEchoedOnlyOnceInChat) {
    const QByteArray ping = hex("ff25080078563412");
    h.socket().deliver(ping);
    EXPECT_TRUE(h.socket().writes.isEmpty());
    h.socket().deliver(packet(0x0A, QByteArray("Talvoro\0RATS\0Talvoro\0", 21)));
    EXPECT_TRUE(h.record().LoggedOn);
    h.socket().deliver(ping);
    EXPECT_EQ(h.socket().writes, QList<QByteArray>({ping}));
}

TEST_F(Framing, LengthBelowFourClosesTheConnectionWithOneLine) {
    h.socket().deliver(hex("ff0f0200") + packet(0x0F, "never"));
    EXPECT_TRUE(h.chatEvents.isEmpty());
    ASSERT_EQ(h.console.lines.size(), 2);
    EXPECT_TRUE(h.console.lines[0].startsWith("[BOT] ")) << h.console.lines[0].toStdString();
    EXPECT_TRUE(h.console.lines[0].contains("length of 2")) << h.console.lines[0].toStdString();
    EXPECT_EQ(h.console.lines[1], "[BOT] Socket closed.");
    EXPECT_FALSE(h.socket().connected);
    EXPECT_TRUE(h.record().ReceiveBuffer.isEmpty());
}

TEST_F(Framing, PacketThatCannotBeHandledIsDroppedAndTheStreamGoesOn) {
    // A logon reply too short to hold its result byte.
    h.socket().deliver(packet(0x3A, "") + packet(0x0F, "next"));
    EXPECT_EQ(h.console.lines,
              QStringList({"[BOT] Packet &H3A could not be handled and was dropped."}));
    EXPECT_EQ(h.chatEvents.size(), 1);
    h.socket().deliver(packet(0x0F, "later"));
    EXPECT_EQ(h.chatEvents.size(), 2); // the bad packet is not handed on again
}

TEST_F(Framing, FailingChatHandlerDropsOnlyItsPacket) {
    int calls = 0;
    h.client().hooks.onChatEvent = [&](const QByteArray&, uint16_t) {
        h.client().packetBuffer().InsertNTString("half built");
        if (++calls == 1) throw std::runtime_error("boom");
        h.client().packetBuffer().sendPacket(0x0E, 0);
    };
    h.socket().deliver(packet(0x0F, "a") + packet(0x0F, "b"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(h.socket().writes, QList<QByteArray>({packet(0x0E, QByteArray("half built\0", 11))}));
    EXPECT_EQ(h.console.lines,
              QStringList({"[BOT] Packet &HF could not be handled and was dropped."}));
}

TEST_F(Framing, PacketsBehindARefusalAreNotHandled) {
    h.socket().deliver(packet(0x3A, hex("02000000")) + packet(0x0F, "behind"));
    EXPECT_TRUE(h.chatEvents.isEmpty());
    EXPECT_EQ(h.console.lines, QStringList({"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.",
                                            "[BNET] Invalid password.", "[BOT] Socket closed."}));
    EXPECT_TRUE(h.record().ReceiveBuffer.isEmpty());
}

} // namespace

namespace {

// Chat events of different sizes, numbered.
QList<QByteArray> numbered(int count) {
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) out.append(packet(0x0F, "event " + QByteArray::number(i) + QByteArray(i % 7, '.')));
    return out;
}

TEST_F(Framing, BigArrivalsAreHandledInSlicesInOrderBetweenTurnsOfTheLoop) {
    const int slice = BnetClient::kSlicePackets;
    const QList<QByteArray> all = numbered(3 * slice + 5);
    const QByteArray stream = all.join();
    // The first arrival ends three bytes into packet 2 x slice - 1.
    const qsizetype cut = all.mid(0, 2 * slice - 1).join().size() + 3;
    const struct {
        const char* what;
        QList<QByteArray> arrivals;
    } cases[] = {
        {"one arrival of three slices and a bit", {stream}},
        {"a packet split by the arrivals, the rest arriving while a slice is due",
         {stream.left(cut), stream.mid(cut)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.chatEvents.clear();
        for (const QByteArray& bytes : c.arrivals) h.socket().deliver(bytes);
        // One slice per turn of the loop; bytes that arrive meanwhile wait behind it.
        EXPECT_EQ(h.chatEvents.size(), slice);
        int turns = 0;
        while (h.chatEvents.size() < all.size() && turns < 100) {
            const qsizetype before = h.chatEvents.size();
            h.clock.turn();
            ++turns;
            EXPECT_LE(h.chatEvents.size() - before, slice);
        }
        EXPECT_EQ(turns, 3);
        EXPECT_EQ(h.chatEvents, all);
        EXPECT_TRUE(h.record().ReceiveBuffer.isEmpty());
    }
}

TEST_F(Framing, PacketsBeforeAPeerCloseAreAllHandledFirst) {
    const QList<QByteArray> all = numbered(BnetClient::kSlicePackets * 2 + 3);
    h.socket().deliver(all.join());
    ASSERT_LT(h.chatEvents.size(), all.size());
    h.socket().pending += packet(0x0F, "last words");
    h.client().hooks.onChatEvent = [&](const QByteArray& p, uint16_t) {
        h.chatEvents.append(p);
        h.console.writeFadeLine("event", 1, 1, 1);
    };
    h.socket().peerClose();
    EXPECT_EQ(h.chatEvents.size(), all.size() + 1);
    EXPECT_EQ(h.chatEvents.last(), packet(0x0F, "last words"));
    ASSERT_GE(h.console.lines.size(), 2);
    EXPECT_EQ(h.console.lines.mid(h.console.lines.size() - 2),
              QStringList({"[BOT] Connection was closed forcefully!", "[BOT] Socket closed."}));
    h.clock.advance(10); // the slice that was due finds nothing left
    EXPECT_EQ(h.chatEvents.size(), all.size() + 1);
}

TEST_F(Framing, ARefusalInTheLastBytesBeforeACloseIsNotFollowedByTheCloseLines) {
    h.socket().deliver(numbered(BnetClient::kSlicePackets).join() + packet(0x3A, hex("02000000")));
    h.console.lines.clear();
    h.socket().peerClose();
    EXPECT_EQ(h.console.lines, QStringList({"[BNET] Recieved &H3A response, SID_LOGONRESPONSE2.",
                                            "[BNET] Invalid password.", "[BOT] Socket closed."}));
}

} // namespace
