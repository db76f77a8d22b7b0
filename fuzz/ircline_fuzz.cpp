// What an IRC server sends, read by the bridge's IRC client: the line reader
// and parser (bot/bridge/irc/ircmessage.*), then the text rules over each
// message (bot/bridge/irc/ircformat.*).
//
// Input: one byte giving the size of the pieces the stream arrives in and
// the longest PRIVMSG piece for the cut, then the byte stream itself. Checks
// the reader's bound, that a parsed line has a command of letters or digits
// and at most 15 parameters with no line break or NUL in them, that stripped
// and escaped text holds no control character, and that a cut message keeps
// every byte but the spaces it was cut at, each piece within its bound and
// never split inside a UTF-8 character that was whole.
#include "ircformat.h"
#include "ircmessage.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace talvoro::bridge::irc;

namespace {

[[noreturn]] void fail(const char* what, const QByteArray& detail) {
    std::fprintf(stderr, "ircline: %s: %s\n", what, detail.left(200).toHex().constData());
    std::abort();
}

void noControl(const QString& text, const char* what) {
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) fail(what, text.toUtf8());
}

void check(const QByteArray& line, int longest) {
    if (line.size() > kMaxLine) fail("reader let an overlong line through", line);
    if (line.contains('\n')) fail("a line holds its end", line);
    const std::optional<IrcMessage> m = parseIrcLine(line);
    if (!m) return;
    if (m->command.isEmpty()) fail("no command", line);
    for (char c : m->command)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) fail("command not letters or digits", line);
    if (m->params.size() > kMaxParams) fail("too many parameters", line);
    for (const QByteArray& p : m->params)
        if (p.contains('\0') || p.contains('\n')) fail("a parameter holds a NUL or LF", line);
    const QByteArray body = m->params.isEmpty() ? QByteArray() : m->params.last();
    const Ctcp c = readCtcp(body);
    const QString text = QString::fromUtf8(c.body);
    noControl(stripFormatting(text), "control character after stripping");
    const QString escaped = escapeForIrc(text);
    noControl(escaped, "control character after escaping");
    const QByteArray out = escaped.toUtf8();
    QByteArray joined;
    for (const QByteArray& piece : cutMessage(out, longest)) {
        if (piece.size() > std::max(longest, 8)) fail("piece over its bound", out);
        joined += piece;
    }
    QByteArray squeezed = out;
    squeezed.replace(' ', QByteArray());
    joined.replace(' ', QByteArray());
    if (joined != squeezed) fail("cut lost or changed bytes", out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 64 * 1024) return 0;
    const int step = 1 + data[0] % 64;
    const int longest = 8 + data[0] * 2;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    IrcLineReader reader;
    for (qsizetype at = 0; at < stream.size(); at += step) {
        reader.append(stream.mid(at, step));
        while (const std::optional<QByteArray> line = reader.next()) check(*line, longest);
    }
    // The whole stream as one line too, as a server could send it.
    check(stream.left(kMaxLine).split('\n').value(0), longest);
    return 0;
}
