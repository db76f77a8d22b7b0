// What a Battle.net user's flags mean, written once for the keeper and every
// front end. The bits are the ones PvPGN and the classic servers send in
// SID_CHATEVENT: 0x01 server admin (a Blizzard representative on the
// classic servers), 0x02 channel operator (PvPGN's tempOP), 0x04 voice
// (speaker), 0x08 server operator, 0x20 squelched (ignored by the robot's
// account). Admins and server operators kick and ban; a tempOP only kicks.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace talvoro::userflags {

inline constexpr uint32_t kAdmin = 0x01;
inline constexpr uint32_t kTempOp = 0x02;
inline constexpr uint32_t kVoice = 0x04;
inline constexpr uint32_t kOperator = 0x08;
inline constexpr uint32_t kNoUdp = 0x10;
inline constexpr uint32_t kSquelched = 0x20;
inline constexpr uint32_t kGuest = 0x40;

// Holds ops in the channel: may kick.
inline bool isOp(uint32_t flags) { return (flags & (kAdmin | kTempOp | kOperator)) != 0; }
// May also ban.
inline bool canBan(uint32_t flags) { return (flags & (kAdmin | kOperator)) != 0; }

// The flags in words, strongest first ("admin", "operator", "tempOP",
// "voice", "squelched", "guest", "no UDP"); unknown bits are left out.
inline QStringList words(uint32_t flags) {
    QStringList out;
    if (flags & kAdmin) out << QStringLiteral("admin");
    if (flags & kOperator) out << QStringLiteral("operator");
    if (flags & kTempOp) out << QStringLiteral("tempOP");
    if (flags & kVoice) out << QStringLiteral("voice");
    if (flags & kSquelched) out << QStringLiteral("squelched");
    if (flags & kGuest) out << QStringLiteral("guest");
    if (flags & kNoUdp) out << QStringLiteral("no UDP");
    return out;
}

} // namespace talvoro::userflags
