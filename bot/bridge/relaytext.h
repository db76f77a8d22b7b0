// The text rules of the bridge that need no network: how a line heard on
// Discord or IRC becomes lines for the home channel, cut so that each fits
// the server, and the notices the bridge writes itself.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace talvoro::bridge {

// At most this many characters of a bridged name are kept.
inline constexpr int kLongestName = 32;

// A name or a text from elsewhere as one line of plain characters: line
// breaks and tabs become spaces, other control characters go, runs of
// spaces are kept as they are, the ends trimmed.
QString plainLine(const QString& text);

// A bridged text's lines: split at every line break, each made plain, the
// empty ones left out.
QStringList textLines(const QString& text);

// Lines for the home channel, "<name> text" (an emote: "/me name text"),
// each at most `longest` bytes as `wire` encodes it and at most
// `longestChars` characters (what the robot's port takes), cut between
// words where it can; every piece carries the name again.
QStringList channelLines(const QString& name, const QString& text, bool emote, int longest, int longestChars,
                         const std::function<QByteArray(const QString&)>& wire);

// The notice for lines not relayed: "12 lines from Discord were not relayed".
QString notRelayedNotice(qint64 count, const QString& network);

// The network as operators read it: "Discord", "IRC".
QString networkTitle(const QString& network);

} // namespace talvoro::bridge
