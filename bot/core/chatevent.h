// One chat event as it enters the robot, decoded once: the sender's name
// parsed by the server's own grammar and the text in Unicode. Every layer
// above the event boundary (talk, keeper, front ends, scripts) receives this
// value and never looks at the wire bytes of a name again.
#pragma once

#include "wireencoding.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace talvoro {

// A name as the server reported it.
struct ChatName {
    QByteArray wire;     // the bytes as sent
    QString shown;       // the text as shown (decoded by the wire rule)
    QString account;     // the key lists compare: lower-cased account, without #N, @Gateway
                         // and (Diablo II client codes only) the Character* part
    QString gateway;     // lower-cased @Gateway part; "" = the robot's own
    int instance = 0;    // N of a "#N" suffix; 0 = none
    QString character;   // Diablo II character; "" = none
    QByteArray accountWire; // the account's own bytes, case kept (what /ban takes)
    QByteArray gatewayWire; // the gateway's own bytes after '@'; "" = none
    bool variant() const { return instance != 0 || !gateway.isEmpty() || !character.isEmpty(); }
    bool isEmpty() const { return wire.isEmpty(); }
    // The account as a server command names it: no #N and no character, the
    // @Gateway kept.
    QByteArray commandTarget() const {
        return gatewayWire.isEmpty() ? accountWire : accountWire + '@' + gatewayWire;
    }
    // Same account on the same gateway (another logon or character of it).
    bool sameAccount(const ChatName& other) const {
        return account == other.account && gateway == other.gateway;
    }
};

// SID_CHATEVENT ids.
enum class ChatEventKind : uint32_t {
    ShowUser = 0x01,
    Join = 0x02,
    Leave = 0x03,
    Whisper = 0x04,
    Talk = 0x05,
    Broadcast = 0x06,
    Channel = 0x07,
    UserFlags = 0x09,
    WhisperSent = 0x0A,
    ChannelFull = 0x0D,
    ChannelMissing = 0x0E,
    ChannelRestricted = 0x0F,
    Info = 0x12,
    Error = 0x13,
    Emote = 0x17,
};

struct ChatEvent {
    uint32_t id = 0;       // a ChatEventKind, or another id the server sent
    uint32_t flags = 0;
    uint32_t ping = 0;
    ChatName name;
    QByteArray textWire;   // the text bytes as sent
    QString text;          // decoded by the wire rule
    uint16_t index = 0;    // the connection
    ChatEventKind kind() const { return ChatEventKind(id); }
};

// Lower case for account keys, ASCII letters only: the server folds no other
// letters, so "Ä" and "ä" are two accounts there and stay two here.
QString foldNameCase(QString text);

// True for the Diablo II client codes, as sent ("D2DV", "D2XP") or as held
// reversed ("VD2D", "PX2D").
bool isDiabloClient(const QByteArray& clientCode);

// A name as the server reported it, parsed by the server's grammar only: case,
// a "#N" suffix of a second logon, "@Gateway", and "Character*Account" on the
// Diablo II client codes. Nothing else is removed or changed. The account key
// is decoded in the encoding the robot's own lines go out in, so it names the
// account a typed name would reach, and two different byte strings never give
// the same key (undecodable UTF-8 keeps its bytes as U+DC80..U+DCFF).
ChatName parseServerName(const QByteArray& wire, const QByteArray& clientCode, WireEncoding setting);

// One SID_CHATEVENT packet, header included; fields past the end read as
// empty or zero.
ChatEvent decodeChatEvent(const QByteArray& packet, uint16_t index, const QByteArray& clientCode,
                          WireEncoding setting);

} // namespace talvoro
