// Turns each SID_CHATEVENT packet into console and log lines, channel state
// and the robot's reactions: master commands, answers, the whisper counter.
#pragma once

#include "chattimes.h"

#include <QByteArray>
#include <cstdint>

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

  private:
    void handle(const QByteArray& packet, uint16_t index);
    bool runIfMasterCommand(const QByteArray& user, const QByteArray& text);
    bool isMarked(uint16_t index, const QByteArray& user) const;

    RobotContext& ctx_;
    ChatTimes& times_;
    ReplyPolicy& policy_;
    CommandRunner& commands_;
    OutgoingQueue& queue_;
};

} // namespace talvoro::talk
