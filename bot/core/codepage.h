// Wire and file text is single-byte Windows-1252; the program works in
// QString. These convert between the two.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvoro {

// Every byte becomes one character; the five bytes Windows-1252 leaves
// unassigned keep their own value, so bytes survive a round trip.
QString fromCp1252(const QByteArray& bytes);

// Characters the code page lacks become "?".
QByteArray toCp1252(const QString& text);

// Received bytes for display: UTF-8 when they are valid UTF-8, else Windows-1252.
// A leading byte-order mark is skipped as a file's header unless `keepBom`
// (on the wire it is text the sender wrote; a name may be just that).
QString decodeWire(const QByteArray& bytes, bool keepBom = false);

} // namespace talvoro
