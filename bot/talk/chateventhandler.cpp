#include "chateventhandler.h"

#include "commandrunner.h"
#include "outgoingqueue.h"
#include "replypolicy.h"
#include "robotcontext.h"
#include "wiretext.h"

#include <exception>

namespace talvoro::talk {

namespace {

constexpr uint32_t kJoinGuard = 500;

enum EventId : uint32_t {
    EID_JOIN = 0x02,
    EID_WHISPER = 0x04,
    EID_TALK = 0x05,
    EID_CHANNEL = 0x07,
    EID_WHISPERSENT = 0x0A,
    EID_CHANNELRESTRICTED = 0x0F,
    EID_INFO = 0x12,
    EID_ERROR = 0x13,
    EID_EMOTE = 0x17,
};

// A NUL-terminated field from `from`; without its NUL it runs to the end.
QByteArray field(const QByteArray& packet, qsizetype from, qsizetype* next) {
    if (from >= packet.size()) {
        *next = packet.size();
        return {};
    }
    qsizetype end = packet.indexOf('\0', from);
    *next = end < 0 ? packet.size() : end + 1;
    return packet.mid(from, (end < 0 ? packet.size() : end) - from);
}

uint32_t eventId(const QByteArray& packet) {
    if (packet.size() < 8)
        return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uchar(packet[4 + i]);
    return v;
}

// "<name> text" in the console and the chat log.
void showLine(Console& console, Rgb brackets, Rgb nameColor, const QString& name, Rgb textColor,
              const QString& text) {
    console.writeColorLine({{brackets, QStringLiteral("<")},
                            {nameColor, name},
                            {brackets, QStringLiteral("> ")},
                            {textColor, text}});
    console.logChatLine("<" + name + "> " + text);
}

} // namespace

ChatEventHandler::ChatEventHandler(RobotContext& context, ChatTimes& times, ReplyPolicy& policy,
                                   CommandRunner& commands, OutgoingQueue& queue)
    : ctx_(context), times_(times), policy_(policy), commands_(commands), queue_(queue) {}

void ChatEventHandler::HandleChatEvent(const QByteArray& packet, uint16_t index) {
    // A failure while one event is handled ends that event only.
    try {
        handle(packet, index);
    } catch (const std::exception&) {
    }
}

bool ChatEventHandler::runIfMasterCommand(const QByteArray& user, const QByteArray& text,
                                          bool whisper) {
    if (command) {
        const QByteArray trigger = toCp1252(ctx_.settings.trigger);
        return !trigger.isEmpty() && text.left(1) == trigger && command(user, text.mid(1), whisper);
    }
    // An unset master name matches nobody. The whole trigger is compared with
    // one character, so a longer trigger never matches.
    const QByteArray master = toCp1252(ctx_.settings.master);
    if (master.isEmpty() || lowerCodePage(user) != master ||
        text.left(1) != toCp1252(ctx_.settings.trigger))
        return false;
    commands_.RunCommand(text.mid(1));
    return true;
}

bool ChatEventHandler::isMarked(uint16_t index, const QByteArray& user) const {
    return ctx_.connections[index].MarkedNames.contains("\x86" + user + "\xA7");
}

void ChatEventHandler::handle(const QByteArray& packet, uint16_t index) {
    if (index >= ctx_.connections.size())
        return;
    qsizetype next = 0;
    const QByteArray user = field(packet, 28, &next);
    if (observe) {
        qsizetype after = next;
        const QByteArray raw = field(packet, after, &after);
        uint32_t flags = 0;
        for (int i = 3; i >= 0 && packet.size() >= 12; --i)
            flags = (flags << 8) | uchar(packet[8 + i]);
        observe(eventId(packet), flags, user, raw, index);
    }
    if (user.contains('#'))
        return;

    const uint32_t now = ctx_.ticks.tickCount();
    if (times_.hasJoin && user == times_.LastJoinName &&
        ticksSince(now, times_.LastJoinTick) <= kJoinGuard)
        return;

    QByteArray text = field(packet, next, &next);
    const uint32_t id = eventId(packet);
    text.replace("\\rtf", "/rtf");

    const QString name = decodeWire(user);
    const QString shown = decodeWire(text);
    Console& console = ctx_.console;

    switch (id) {
    case EID_JOIN:
        times_.LastJoinName = user;
        times_.LastJoinTick = now;
        times_.hasJoin = true;
        break;

    case EID_TALK: {
        const bool marked = isMarked(index, user);
        if (marked && name.contains(QStringLiteral("@Blizzard")))
            showLine(console, {0, 128, 128}, {0, 255, 255}, name, {0, 255, 255}, shown);
        else if (marked)
            showLine(console, {192, 192, 192}, {255, 255, 255}, name, {255, 255, 255}, shown);
        else
            showLine(console, {128, 128, 0}, {255, 255, 0}, name, {255, 255, 255}, shown);
        if (runIfMasterCommand(user, text, false))
            return;
        QByteArray speaker = user;
        policy_.ReplyToTalk(speaker, text);
        break;
    }

    case EID_WHISPER:
        showLine(console, {128, 128, 128}, {255, 255, 0}, "From " + name, {192, 192, 192}, shown);
        if (runIfMasterCommand(user, text, true))
            return;
        policy_.ReplyToWhisper(user, text);
        break;

    case EID_WHISPERSENT:
        showLine(console, {128, 128, 128}, {255, 255, 0}, "To " + name, {192, 192, 192}, shown);
        raiseCounter(ctx_.store, QStringLiteral("Stored"), QStringLiteral("Whispers"));
        break;

    case EID_CHANNEL: {
        console.writeFadeLine(" -- Joined channel, " + shown, 120, 220, 120);
        ConnectionRecord& record = ctx_.connections[index];
        record.MarkedNames.clear();
        record.Channel = text;
        if (lowerCodePage(text) == "clan vannick")
            queue_.AddQueue("/j clan ferrow");
        policy_.onChannelEntered();
        break;
    }

    case EID_CHANNELRESTRICTED:
        console.writeFadeLine(" -- " + shown + " has Clan Private enabled.", 100, 100, 250);
        break;
    case EID_INFO:
        console.writeFadeLine(" -- " + shown, 255, 100, 100);
        break;
    case EID_ERROR:
        console.writeFadeLine("[BNET] -- " + shown, 255, 100, 100);
        break;
    case EID_EMOTE: {
        Rgb color{220, 220, 120};
        if (isMarked(index, user))
            color = name.contains(QStringLiteral("@Blizzard")) ? Rgb{100, 100, 250}
                                                               : Rgb{220, 220, 220};
        console.writeFadeLine("<" + name + " " + shown + ">", color.r, color.g, color.b);
        break;
    }
    default:
        break;
    }
}

} // namespace talvoro::talk
