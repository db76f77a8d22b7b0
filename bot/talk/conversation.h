// The conversation as one object: chat events in, paced chat commands out.
// The composition root owns one Conversation for the run and wires its two
// hooks: sendChatCommand (the packet builder) and createEngine (the engine
// component). Everything runs on the event-loop thread.
#pragma once

#include "chateventhandler.h"
#include "chattimes.h"
#include "commandrunner.h"
#include "outgoingqueue.h"
#include "replypolicy.h"
#include "zorvabinding.h"

#include <QString>

namespace talvoro::talk {

class Conversation {
  public:
    explicit Conversation(RobotContext& context);

    // Hooks the integrator fills in.
    OutgoingQueue::SendChatCommand& sendChatCommand() { return queue.sendChatCommand; }
    ZorvaBinding::CreateEngine& createEngine() { return binding.createEngine; }
    std::function<void()>& disconnect() { return commands.disconnect; }

    // For the receive dispatch: one SID_CHATEVENT packet of a connection.
    void handleChatEvent(const QByteArray& packet, uint16_t index) {
        events.HandleChatEvent(packet, index);
    }
    // For the logon: chat entered through the legacy logon.
    void onLegacyChatEntered() { policy.onLegacyChatEntered(); }

    // For the window and LoadConfig; typed text goes out in the wire encoding.
    void runCommand(const QString& text);
    void sendReply(const QString& text, bool whisper, const QString& target);
    // Reads [Talk] again (with the rest of the settings).
    void readSettings();
    // Releases and starts the engine again; false (with a reason) when it
    // could not be started.
    bool restartEngine(QString* error = nullptr);
    void exitEngine() { binding.exitZorva(); }
    static QString replaceAscii(const QString& text);

    // The parts, in the order they are built.
    ChatTimes times;
    ZorvaBinding binding;
    OutgoingQueue queue;
    ReplyPolicy policy;
    CommandRunner commands;
    ChatEventHandler events;

  private:
    RobotContext& ctx_;
};

} // namespace talvoro::talk
