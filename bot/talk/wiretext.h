// Small routines on single-byte (Windows-1252) text as it travels on the
// wire and into the engine. Conversions to and from QString are the core's
// (codepage.h).
#pragma once

#include "codepage.h"

#include <QByteArray>

namespace talvoro::talk {

// Lower case in the code page: ASCII letters and the accented capitals.
QByteArray lowerCodePage(QByteArray bytes);

// Removes leading (and trailing) space characters only, not tabs or line ends.
QByteArray trimSpaces(const QByteArray& text, bool trailingToo = true);

} // namespace talvoro::talk
