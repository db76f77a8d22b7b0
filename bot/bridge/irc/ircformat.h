// Text on its way in and out of IRC. In: mIRC's colour and formatting codes
// (bold, colour, hex colour, italics, underline, strike, monospace, reverse,
// reset) stripped, CTCP ACTION read as an emote. Out: no control character
// at all (a CR or LF would end the command, a ^A would start CTCP, the
// others format), and a message cut at UTF-8 character boundaries so that
// each PRIVMSG fits the 512 bytes the server relays.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace talvoro::bridge::irc {

// The text as words: formatting codes and every other control character gone.
QString stripFormatting(const QString& text);

// A PRIVMSG's text: `action` true for CTCP ACTION (its text in `body`);
// false with `ctcp` true for another CTCP request, which the bridge ignores.
struct Ctcp {
    bool action = false;
    bool ctcp = false;
    QByteArray body;
};
Ctcp readCtcp(const QByteArray& text);

// Text from elsewhere made safe to send: line breaks and tabs become spaces,
// every other control character is removed.
QString escapeForIrc(const QString& text);

// `bytes` cut into pieces of at most `longest` bytes, at a space where one is
// near the end, never inside a UTF-8 character.
QList<QByteArray> cutMessage(const QByteArray& bytes, int longest);

} // namespace talvoro::bridge::irc
