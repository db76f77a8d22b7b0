// Small text routines shared by the shell and the readers of chat events.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace talvoro {

// The text up to, not including, its first NUL; the whole text when it has none.
QByteArray cutAtNul(const QByteArray& text);
QString cutAtNul(const QString& text);

// The first four bytes as a signed 32-bit little-endian integer; 0 when the
// text is shorter than four bytes.
int32_t stringToDWORD(const QByteArray& text);

// The leading decimal number of the text (leading blanks, sign and fraction
// allowed); an empty or non-numeric text counts as 0.
double lenientNumber(const QString& text);

// A stored Boolean: "True"/"False" in any letter case, or a number (0 is
// false, any other number true). Anything else, "" included, has no value.
std::optional<bool> parseBoolean(const QString& text);

// A switch in a section of our own ([Scripts], [IRC], [Discord]): "true",
// "yes" or "1" is on, "false", "no" or "0" off, in any letter case; anything
// else is neither, so the reader can say so.
bool switchOn(const QString& text);
bool switchOff(const QString& text);

// The news pieces to show: the text cut at every "<br>", without the piece
// after the last one (the whole text when there is no "<br>").
QStringList newsPieces(const QString& text);

} // namespace talvoro
