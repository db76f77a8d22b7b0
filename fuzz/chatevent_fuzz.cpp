// The chat-event handler and what it drives: console and log lines, the
// join guard, channel state, master commands, the reply policy, reply
// shaping and the outgoing queue, with an engine that answers each line
// with the line itself (so the reply is as hostile as the input).
//
// Input: records of one byte of time passing (in tenths of a second), two
// bytes of length (little-endian) and that many bytes of SID_CHATEVENT from
// offset 4 on (event id, the five unused fields, user name, text); the
// header is added here.
#include "connectionrecord.h"
#include "conversation.h"
#include "fakes.h"
#include "manualclock.h"
#include "robotcontext.h"
#include "scratchdir.h"
#include "settings.h"

#include <QDir>

#include <cstdint>
#include <filesystem>

using namespace talvoro;
using namespace talvoro::talk;
using namespace talvoro::testing;

namespace {

class EchoEngine : public EngineObject {
public:
    int32_t initialize(const QByteArray&, int32_t* retVal) override {
        *retVal = 1;
        return Done;
    }
    int32_t loadvars(const QByteArray&, int32_t* retVal) override {
        *retVal = 1;
        return Done;
    }
    int32_t respond(const QByteArray& text, QByteArray* reply) override {
        if (text.startsWith("NOTHING")) return NotDone;
        *reply = text + " <a href=x>" + text + "</a><br>" + text;
        return Done;
    }
    int32_t stripurl(const QByteArray& text, QByteArray* result) override {
        *result = text;
        return Done;
    }
    int32_t setUserName(const QByteArray&) override { return Done; }
};

const QString& home() {
    static const QString dir = [] {
        const auto h = fuzzsupport::scratchDir() / "home";
        std::filesystem::create_directories(h / "BotType" / "default");
        std::filesystem::create_directories(h / "BotType" / "other");
        return QString::fromStdString(h.string());
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString cwd = QDir::currentPath();
    ManualClock clock{0xFFFFF000u}; // the tick count wraps during the run
    MemorySettings store;
    Settings settings;
    settings.operate = true;
    settings.master = "boss";
    settings.trigger = "!";
    settings.botType = "default";
    RecordingConsole console;
    Connections connections;
    connections[0].UniqueName = "Zorva";
    connections[0].Username = "Zorva";
    connections[0].LoggedOn = true;
    RecordingView view;
    RobotContext ctx{store, settings, console, connections, view, clock, clock, home()};
    Conversation talk{ctx};
    talk.sendChatCommand() = [](const QByteArray&, uint16_t) { return true; };
    talk.createEngine() = [](QString*) { return std::make_unique<EchoEngine>(); };
    talk.binding.setAIML(std::make_unique<EchoEngine>());

    size_t at = 0;
    while (at + 3 <= size) {
        const uint32_t wait = uint32_t(data[at]) * 100;
        const size_t want = size_t(data[at + 1]) | (size_t(data[at + 2]) << 8);
        at += 3;
        const size_t take = want < size - at ? want : size - at;
        QByteArray packet("\xFF\x0F\0\0", 4);
        packet.append(reinterpret_cast<const char*>(data + at), qsizetype(take));
        packet[2] = char(packet.size() & 0xFF);
        packet[3] = char((packet.size() >> 8) & 0xFF);
        at += take;
        talk.handleChatEvent(packet, 0);
        clock.advance(wait);
    }
    // Let the queue send what it holds.
    clock.advance(120000);
    QDir::setCurrent(cwd); // a personality change makes its folder current
    return 0;
}
