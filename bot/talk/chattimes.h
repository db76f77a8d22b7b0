// When the robot last saw a join and last answered talk and whispers. Shared
// by the chat-event handling (join guard) and the reply policy (spacing).
// Ticks are compared only through wrap-safe differences; the "has" flags keep
// a time that was never set from blocking anything.
#pragma once

#include <QByteArray>
#include <cstdint>

namespace talvoro::talk {

struct ChatTimes {
    QByteArray LastJoinName;
    uint32_t LastJoinTick = 0;
    bool hasJoin = false;
    uint32_t LastTalkReplyTick = 0;
    bool hasTalkReply = false;
    uint32_t LastWhisperReplyTick = 0;
    bool hasWhisperReply = false;
};

} // namespace talvoro::talk
