// Which encoding chat text has on the wire. Warcraft III clients read and
// write UTF-8; the older clients show Windows-1252. One rule for both
// directions, chosen by the client code the robot logs on with and
// overridable by [Talvoro] WireEncoding=auto|utf-8|windows-1252.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvoro {

enum class WireEncoding { Auto, Utf8, Windows1252 };

// "auto", "utf-8", "windows-1252" (case-insensitive; "" = auto); nothing for
// any other text.
bool parseWireEncoding(const QString& text, WireEncoding* out);

// The encoding lines go out in: the setting, or for Auto the client's own
// (UTF-8 for the Warcraft III codes WAR3 and W3XP, Windows-1252 otherwise).
WireEncoding outgoingEncoding(WireEncoding setting, const QByteArray& clientCode);

// Text for the wire in `encoding` (Auto counts as Windows-1252); characters
// Windows-1252 lacks become "?".
QByteArray encodeWire(const QString& text, WireEncoding encoding);

// Received text: UTF-8 or Windows-1252 as the setting says; for Auto, UTF-8
// when the bytes are valid UTF-8, else Windows-1252.
QString decodeWireAs(const QByteArray& bytes, WireEncoding setting);

} // namespace talvoro
