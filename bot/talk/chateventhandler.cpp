#include "chateventhandler.h"

#include "commandrunner.h"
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
                                   CommandRunner& commands)
    : ctx_(context), times_(times), policy_(policy), commands_(commands) {}

void ChatEventHandler::HandleChatEvent(const QByteArray& packet, uint16_t index) {
    // A failure while one event is handled ends that event only.
    try {
        handle(packet, index);
    } catch (const std::exception&) {
    }
}

bool ChatEventHandler::runIfMasterCommand(const ChatEvent& event, bool whisper) {
    // The trigger is compared with the first byte, so a longer trigger never
    // matches.
    const QByteArray trigger = toCp1252(ctx_.settings.trigger);
    if (trigger.isEmpty() || event.textWire.left(1) != trigger)
        return false;
    if (command)
        return command(event.name, event.text.mid(1), event.textWire.mid(1), whisper);
    // The master is exactly the account the Master setting names, as a line
    // the robot sends would name it; an unset master matches nobody.
    if (ctx_.settings.master.isEmpty())
        return false;
    const QByteArray client = ctx_.connections[event.index].Client;
    const ChatName master = parseServerName(encodeWire(ctx_.settings.master, outgoingEncoding(ctx_.settings.wireEncoding, client)),
                                            client, ctx_.settings.wireEncoding);
    if (!event.name.sameAccount(master) || event.name.instance != 0)
        return false;
    commands_.RunCommand(event.textWire.mid(1));
    return true;
}

bool ChatEventHandler::isMarked(uint16_t index, const ChatName& user) const {
    return ctx_.connections[index].MarkedNames.contains("\x86" + user.wire + "\xA7");
}

void ChatEventHandler::handle(const QByteArray& packet, uint16_t index) {
    if (index >= ctx_.connections.size())
        return;
    const ChatEvent event = decodeChatEvent(packet, index, ctx_.connections[index].Client, ctx_.settings.wireEncoding);
    if (observe)
        observe(event);
    react(event);
    if (after)
        after(event);
}

void ChatEventHandler::react(const ChatEvent& event) {
    if (event.name.instance != 0)
        return;
    const uint16_t index = event.index;
    const QByteArray& user = event.name.wire;
    const uint32_t now = ctx_.ticks.tickCount();
    if (times_.hasJoin && user == times_.LastJoinName &&
        ticksSince(now, times_.LastJoinTick) <= kJoinGuard)
        return;

    QByteArray text = event.textWire;
    const uint32_t id = event.id;
    text.replace("\\rtf", "/rtf");

    const QString& name = event.name.shown;
    const QString shown = text == event.textWire ? event.text : decodeWireAs(text, ctx_.settings.wireEncoding);
    Console& console = ctx_.console;

    switch (id) {
    case EID_JOIN:
        times_.LastJoinName = user;
        times_.LastJoinTick = now;
        times_.hasJoin = true;
        break;

    case EID_TALK: {
        const bool marked = isMarked(index, event.name);
        if (marked && event.name.gateway == QLatin1String("blizzard"))
            showLine(console, {0, 128, 128}, {0, 255, 255}, name, {0, 255, 255}, shown);
        else if (marked)
            showLine(console, {192, 192, 192}, {255, 255, 255}, name, {255, 255, 255}, shown);
        else
            showLine(console, {128, 128, 0}, {255, 255, 0}, name, {255, 255, 255}, shown);
        if (runIfMasterCommand(event, false))
            return;
        if (claim && claim(event))
            return;
        policy_.ReplyToTalk(event.name, text, event.flags);
        break;
    }

    case EID_WHISPER:
        showLine(console, {128, 128, 128}, {255, 255, 0}, "From " + name, {192, 192, 192}, shown);
        if (runIfMasterCommand(event, true))
            return;
        if (claim && claim(event))
            return;
        policy_.ReplyToWhisper(event.name, text, event.flags);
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
        if (isMarked(index, event.name))
            color = event.name.gateway == QLatin1String("blizzard") ? Rgb{100, 100, 250}
                                                               : Rgb{220, 220, 220};
        console.writeFadeLine("<" + name + " " + shown + ">", color.r, color.g, color.b);
        break;
    }
    default:
        break;
    }
}

} // namespace talvoro::talk
