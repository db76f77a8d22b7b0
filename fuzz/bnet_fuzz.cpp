// The receive framing and packet dispatch: a byte stream from the server,
// arriving in pieces, through every logon reply handler and the answers to
// SID_NULL and SID_PING.
//
// Input: one set-up byte (bits 0-2 the game client, 3 logged on, 4 and 5
// make the logon library refuse), then pieces: a length byte and that many
// bytes of the stream (fewer at the end of the input).
#include "bnetfakes.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bnet: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const clients[] = {"RATS", "PXES", "NB2W", "VD2D", "PX2D", "3RAW", "PX3W", "XXXX"};
    const uint8_t setup = data[0];
    Harness h(clients[setup & 7]);
    h.logon.failInit = setup & 0x10;
    h.logon.failCreate = setup & 0x20;
    int chatEvents = 0;
    h.client().hooks.onChatEvent = [&](const QByteArray& packet, uint16_t) {
        if (packet.size() < 4 || uint8_t(packet[1]) != 0x0F) fail("a chat event that is not one");
        ++chatEvents;
    };
    h.connected();
    h.record().LoggedOn = setup & 0x08;

    size_t at = 1;
    while (at < size) {
        const size_t want = data[at++];
        const size_t take = want < size - at ? want : size - at;
        // A closed connection is opened again, as the operator would.
        if (!h.socket().connected) h.connected();
        h.socket().deliver(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(take)));
        at += take;
        // Big arrivals are handled in slices on later turns of the loop.
        h.clock.turn();
        if (!h.client().packetBuffer().buffer().isEmpty()) fail("a half-built packet was left behind");
        // What waits is at most one incomplete packet.
        if (h.record().ReceiveBuffer.size() >= 0x10000) fail("the receive buffer holds a whole packet");
    }
    return 0;
}
