// Turns each SID_CHATEVENT packet into console and log lines, channel state
// and the robot's reactions: master commands, answers, the whisper counter.
#pragma once

#include "chattimes.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace talvoro {
struct RobotContext;
}

namespace talvoro::talk {

class CommandRunner;
class OutgoingQueue;
class ReplyPolicy;

class ChatEventHandler {
  public:
    ChatEventHandler(RobotContext& context, ChatTimes& times, ReplyPolicy& policy,
                     CommandRunner& commands, OutgoingQueue& queue);

    // packet: the whole message, header included, one byte per character.
    void HandleChatEvent(const QByteArray& packet, uint16_t index);

    // Set by the composition root when the channel keeper runs. `observe`
    // sees every event, decoded, before the filters below; `command` takes a
    // line given after the trigger (from anyone, talk or whisper) and says
    // whether it was a command. Unset, only the master's lines are commands.
    std::function<void(uint32_t id, uint32_t flags, const QByteArray& user, const QByteArray& text,
                       uint16_t index)>
        observe;
    std::function<bool(const QByteArray& user, const QByteArray& command, bool whisper)> command;

  private:
    void handle(const QByteArray& packet, uint16_t index);
    bool runIfMasterCommand(const QByteArray& user, const QByteArray& text, bool whisper);
    bool isMarked(uint16_t index, const QByteArray& user) const;

    RobotContext& ctx_;
    ChatTimes& times_;
    ReplyPolicy& policy_;
    CommandRunner& commands_;
    OutgoingQueue& queue_;
};

} // namespace talvoro::talk
