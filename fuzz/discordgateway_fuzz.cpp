// Discord's gateway as a hostile peer could speak it. Input: gateway frames
// (JSON text) separated by NUL bytes, at most 64 of them; a second passes
// on the manual clock between frames, so heartbeats, missed ACKs and waits
// run too. Each frame goes to the gateway's state machine on an open
// socket (Hello, Ready, Resume, Invalid Session, Reconnect, dispatches),
// every dispatch to the channel decoder of channel 300 (names, mentions,
// links, emoji, attachments), and each decoded line is escaped back for
// Discord and gathered into messages the way the REST sender does.
#include "discordchannel.h"
#include "discordconfig.h"
#include "discordtext.h"
#include "gatewaysession.h"
#include "manualclock.h"

#include <cstddef>
#include <cstdint>

using namespace talvoro;
using namespace talvoro::bridge;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    testing::ManualClock clock;
    DiscordChannel channel(QStringLiteral("300"));
    GatewaySession* self = nullptr;
    bool open = false;
    GatewaySession::Hooks hooks;
    hooks.fetchGateway = [&] { self->gatewayFound(QStringLiteral("wss://gateway.example"), 5, 1000); };
    hooks.open = [&](const QUrl&) {
        open = true;
        self->opened();
    };
    hooks.close = [&](int) { open = false; };
    hooks.dispatch = [&](const GatewayFrame& frame) {
        const std::optional<RemoteLine> line = channel.dispatch(frame.type, frame.data.toObject());
        if (!line) return;
        QStringList lines = line->text.split(u'\n');
        for (QString& l : lines) l = escapeForDiscord(line->author + QStringLiteral(": ") + l);
        while (!lines.isEmpty())
            if (takeMessage(lines).size() > kDiscordMessageLimit) __builtin_trap();
    };
    GatewaySession session(QStringLiteral("fuzz-token"), kDiscordIntents, clock, std::move(hooks), true,
                           [] { return 0.5; });
    self = &session;
    session.start();

    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    int frames = 0;
    for (const QByteArray& frame : input.split('\0')) {
        if (++frames > 64) break;
        if (!open) clock.advance(10 * 60 * 1000); // through any wait to the next socket
        session.received(frame);
        clock.advance(1000);
    }
    session.stop();
    return 0;
}
