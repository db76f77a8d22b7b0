// Random bytes and truncated packets of every handled id through the framing
// and the handlers: nothing may crash, hang or read out of bounds.
#include "bnetfakes.h"

#include "loopbackserver.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

const uint8_t HandledIds[] = {0x00, 0x0A, 0x0F, 0x25, 0x3A, 0x3D, 0x50, 0x52, 0x53, 0x54};

// A client in the middle of a logon, with its fake socket connected.
void reconnect(Harness& h) {
    if (!h.socket_ || !h.socket().connected) h.connected();
}

TEST(Garbage, TruncatedPacketsOfEveryHandledIdAtEveryLength) {
    QRandomGenerator rng(1234);
    for (const char* client : {"RATS", "3RAW"}) {
        for (uint8_t id : HandledIds) {
            QByteArray full(96, '\0');
            for (auto& c : full) c = char(rng.bounded(256));
            for (int len = 0; len <= full.size(); ++len) {
                Harness h(client);
                h.client().hooks.onChatEvent = nullptr;
                h.connected();
                h.socket().deliver(LoopbackServer::packet(0x50, QByteArray(16, '\x01')));
                h.socket().deliver(LoopbackServer::packet(id, full.left(len)));
                EXPECT_TRUE(h.client().packetBuffer().buffer().isEmpty());
                // Whatever happened, the stream still frames the next packet.
                h.socket().deliver(LoopbackServer::packet(0x00, QByteArray()));
            }
        }
    }
}

TEST(Garbage, RandomStreamsInRandomPieces) {
    QRandomGenerator rng(42);
    for (int round = 0; round < 300; ++round) {
        Harness h(round % 2 ? "3RAW" : "PXES");
        h.connected();
        h.record().LoggedOn = round % 3 == 0;
        for (int piece = 0; piece < 40; ++piece) {
            reconnect(h);
            QByteArray bytes;
            const int n = int(rng.bounded(64));
            if (rng.bounded(2)) {
                // A plausible header with a random id and length.
                const uint8_t id = rng.bounded(2) ? HandledIds[rng.bounded(10)] : uint8_t(rng.bounded(256));
                bytes += char(0xFF);
                bytes += char(id);
                const int len = int(rng.bounded(80));
                bytes += char(uint8_t(len));
                bytes += char(0);
            }
            for (int k = 0; k < n; ++k) bytes += char(rng.bounded(256));
            h.socket().deliver(bytes);
            EXPECT_TRUE(h.client().packetBuffer().buffer().isEmpty());
            EXPECT_LT(h.record().ReceiveBuffer.size(), 0x10000 + 64);
        }
    }
}

} // namespace
