// One IRC line parsed once (RFC 1459/2812 with IRCv3 message tags): the
// sender's prefix, the command and its parameters, the trailing one last.
// Tags are skipped, never read: the bridge needs none of them (server-time
// included). Bounded: a line is at most kMaxLine bytes (the tags' 8191 and
// the message's 512 of IRCv3), at most 15 parameters are kept, and nothing
// recurses.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

namespace talvoro::bridge::irc {

inline constexpr int kMaxLine = 8191 + 512;
inline constexpr int kMaxParams = 15;

struct IrcMessage {
    QByteArray prefix;        // "nick!user@host" or a server's name; "" = none
    QByteArray command;       // upper case: "PRIVMSG", "001"
    QList<QByteArray> params; // the trailing parameter (after " :") is the last
    // The nick of the prefix (up to '!' or '@'), "" without a prefix.
    QByteArray nick() const;
    QByteArray param(int i) const { return params.value(i); }
};

// One line without its CR LF. Nothing for an empty line, a line without a
// command, a NUL byte or a line longer than kMaxLine.
std::optional<IrcMessage> parseIrcLine(const QByteArray& line);

// Cuts whole lines off the bytes a socket delivers (LF ends a line, a CR
// before it is dropped). A line longer than kMaxLine is thrown away up to
// its end and counted, so the buffer never holds more than kMaxLine bytes of
// an unfinished line.
class IrcLineReader {
  public:
    void append(const QByteArray& bytes);
    std::optional<QByteArray> next();
    qint64 overlong() const { return overlong_; }
    void clear();

  private:
    QByteArray buffer_;
    qsizetype read_ = 0;   // bytes of buffer_ already handed out
    bool skipping_ = false; // inside an overlong line
    qint64 overlong_ = 0;
};

} // namespace talvoro::bridge::irc
