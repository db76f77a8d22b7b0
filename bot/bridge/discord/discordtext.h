// Text between Battle.net and Discord, both ways, as pure functions:
// escaping what goes to Discord so it cannot format or ping, turning what
// comes from Discord into readable words, and gathering lines into
// messages within Discord's length limit.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

namespace talvoro::bridge {

// Discord's longest message, in UTF-16 units (never more characters than that).
inline constexpr int kDiscordMessageLimit = 2000;

// Battle.net text made inert on Discord: markdown characters escaped,
// line-start markup (quotes, headings, lists) escaped, @everyone/@here
// broken with a zero-width space, and every <...> token (mentions, channel
// links, emoji) shown as typed.
QString escapeForDiscord(const QString& text);

// Names a message refers to, by id; the lookups answer "" when unknown.
struct DiscordNames {
    std::function<QString(const QString& id)> user;    // from the message's mentions
    std::function<QString(const QString& id)> role;    // from the guild
    std::function<QString(const QString& id)> channel; // from the guild
};

// A message's content as plain words: <@id>/<@!id> -> @name, <@&id> -> @role,
// <#id> -> #channel, <:name:id>/<a:name:id> -> :name:, </name:id> -> /name,
// <t:unix[:style]> -> a UTC date. Line breaks are kept (\r\n and \r become
// \n); other control characters become spaces. Linear in the text.
QString readableContent(const QString& content, const DiscordNames& names);

// A name for one line: control characters and line breaks become spaces,
// runs of spaces one, ends trimmed, at most `limit` characters.
QString cleanName(const QString& name, int limit = 64);

// Takes whole lines off the front of `lines` into one message of at most
// `limit` units joined by \n. A first line longer than the limit is cut
// (never inside a surrogate pair or right after an escaping backslash); the
// rest stays at the front, guarded so it cannot open line-start markup.
QString takeMessage(QStringList& lines, int limit = kDiscordMessageLimit);

} // namespace talvoro::bridge
