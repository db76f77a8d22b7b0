// Which encoding chat text has on the wire. Warcraft III clients read and
// write UTF-8; the older clients show Windows-1252. One rule for both
// directions, chosen by the client code the robot logs on with and
// overridable by [Talvoro] WireEncoding=auto|utf-8|windows-1252.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvoro {

enum class WireEncoding { Auto, Utf8, Windows1252 };

// "auto", "utf-8", "windows-1252" (case-insensitive; "" = auto; "utf8",
// "cp1252" too); false for any other text.
bool parseWireEncoding(const QString& text, WireEncoding* out);
// The setting's own spelling ("auto", "utf-8", "windows-1252").
QString wireEncodingName(WireEncoding encoding);

// The encoding lines go out in: the setting, or for Auto the client's own
// (UTF-8 for the Warcraft III codes WAR3 and W3XP, Windows-1252 otherwise).
// The code may be given as Config.ini holds it ("3RAW", "PX3W") or as sent.
WireEncoding outgoingEncoding(WireEncoding setting, const QByteArray& clientCode);

// Text for the wire in `encoding` (Auto counts as Windows-1252); characters
// Windows-1252 lacks become "?".
QByteArray encodeWire(const QString& text, WireEncoding encoding);

// Received text. Windows-1252 reads every byte as Windows-1252. UTF-8 and
// Auto read UTF-8 when the bytes are valid UTF-8, else Windows-1252: what
// arrives is whatever the sender's client wrote, and bytes that are not
// UTF-8 were not meant as UTF-8. Either way no byte is lost.
QString decodeWireAs(const QByteArray& bytes, WireEncoding setting);

} // namespace talvoro
