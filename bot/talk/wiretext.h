// Text as it travels on the wire and into the engine: single-byte Windows-1252
// bytes, one byte per character. Helpers to show it, to lower-case it as the
// code page does, and the lenient number parse of stored settings.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvoro::talk {

// Bytes from the server for the console: UTF-8 when they are valid UTF-8,
// else Windows-1252.
QString displayText(const QByteArray& bytes);

// Windows-1252 in both directions; characters the code page lacks become "?".
QString fromCodePage(const QByteArray& bytes);
QByteArray toCodePage(const QString& text);

// Lower case in the code page: ASCII letters and the accented capitals.
QByteArray lowerCodePage(QByteArray bytes);

// Removes leading (and trailing) space characters only, not tabs or line ends.
QByteArray trimSpaces(const QByteArray& text, bool trailingToo = true);

// The leading decimal number of the text (sign, fraction and exponent
// allowed); an empty or non-numeric text counts as 0.
double lenientNumber(const QString& text);

} // namespace talvoro::talk
