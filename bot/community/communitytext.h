// Text from the server or a chatter, made fit for one chat line.
#pragma once

#include <QString>

namespace talvoro::community {

// Line breaks, tabs and other control characters become spaces; runs of
// spaces become one; trimmed.
QString oneLineText(const QString& text);

// A line the robot may say in the channel: never one that the server would
// read as a command (starting with '/'), so leading slashes and spaces go.
QString speakable(const QString& text);

// At most `bytes` bytes in UTF-8 (so at most that many in Windows-1252 too),
// cut between characters, with "..." where it was cut.
QString cutToBytes(const QString& text, int bytes);

} // namespace talvoro::community
