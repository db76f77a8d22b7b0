// Turns each SID_CHATEVENT packet into console and log lines, channel state
// and the robot's reactions: master commands, answers, the whisper counter.
// The packet is decoded once, here, into a ChatEvent; everything after this
// point (the keeper, the reply policy, the robot's observers) gets that value
// and never parses the name's bytes again.
#pragma once

#include "chatevent.h"
#include "chattimes.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace talvoro {
struct RobotContext;
}

namespace talvoro::talk {

class CommandRunner;
class ReplyPolicy;

class ChatEventHandler {
  public:
    ChatEventHandler(RobotContext& context, ChatTimes& times, ReplyPolicy& policy,
                     CommandRunner& commands);

    // packet: the whole message, header included, one byte per character.
    void HandleChatEvent(const QByteArray& packet, uint16_t index);

    // Set by the composition root. `observe` sees every event, decoded,
    // before the filters below (the keeper); `after` sees it once this
    // handler is done with it (the robot's observers). `command` takes a line
    // given after the trigger (from anyone, talk or whisper): the text after
    // the trigger, decoded and as sent, and says whether it was a command.
    // Unset, only the master's lines are commands.
    std::function<void(const ChatEvent& event)> observe;
    std::function<void(const ChatEvent& event)> after;
    std::function<bool(const ChatName& user, const QString& command, const QByteArray& raw, bool whisper)>
        command;
    // Asked for each talk line and whisper that would go to the reply policy
    // (not a command): true when a layer above (a script's handler) took the
    // line as its own, so the chat engine does not also answer it. The same
    // event reaches `after` as usual. Unset: nobody claims a line.
    std::function<bool(const ChatEvent& event)> claim;

  private:
    void handle(const QByteArray& packet, uint16_t index);
    void react(const ChatEvent& event);
    bool runIfMasterCommand(const ChatEvent& event, bool whisper);
    bool isMarked(uint16_t index, const ChatName& user) const;

    RobotContext& ctx_;
    ChatTimes& times_;
    ReplyPolicy& policy_;
    CommandRunner& commands_;
};

} // namespace talvoro::talk
