#include "ircformat.h"

namespace talvoro::bridge::irc {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }
bool isHex(QChar c) {
    return isDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
bool isControl(char16_t u) { return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0); }

// Skips up to `most` characters that pass `ok`, from i; the new position.
template <typename Ok> qsizetype skipRun(const QString& t, qsizetype i, int most, Ok ok) {
    int k = 0;
    while (i < t.size() && k < most && ok(t[i])) ++i, ++k;
    return i;
}

} // namespace

QString stripFormatting(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const char16_t u = text[i].unicode();
        if (u == 0x03 || u == 0x04) {
            // ^C fg[,bg] with one or two digits; ^D with six hex digits each.
            const bool hex = u == 0x04;
            const int width = hex ? 6 : 2;
            auto ok = [hex](QChar c) { return hex ? isHex(c) : isDigit(c); };
            qsizetype j = skipRun(text, i + 1, width, ok);
            if (j > i + 1 && j + 1 < n && text[j] == QLatin1Char(',') && ok(text[j + 1]))
                j = skipRun(text, j + 1, width, ok);
            i = j;
            continue;
        }
        if (u == '\t') out += QLatin1Char(' ');
        else if (!isControl(u)) out += text[i];
        ++i;
    }
    return out;
}

Ctcp readCtcp(const QByteArray& text) {
    Ctcp c;
    if (!text.startsWith('\x01')) {
        c.body = text;
        return c;
    }
    QByteArray inner = text.mid(1);
    if (inner.endsWith('\x01')) inner.chop(1);
    const qsizetype space = inner.indexOf(' ');
    const QByteArray verb = (space < 0 ? inner : inner.left(space)).toUpper();
    if (verb == "ACTION") {
        c.action = true;
        c.body = space < 0 ? QByteArray() : inner.mid(space + 1);
    } else {
        c.ctcp = true;
    }
    return c;
}

QString escapeForIrc(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == '\t') out += QLatin1Char(' ');
        else if (!isControl(u) && u != 0x2028 && u != 0x2029) out += c;
    }
    return out;
}

QList<QByteArray> cutMessage(const QByteArray& bytes, int longest) {
    QList<QByteArray> out;
    if (longest < 8) longest = 8;
    qsizetype at = 0;
    const qsizetype n = bytes.size();
    while (n - at > longest) {
        qsizetype end = at + longest;
        // Never inside a UTF-8 sequence: back off continuation bytes.
        while (end > at && (uchar(bytes[end]) & 0xC0) == 0x80) --end;
        // A space in the last quarter makes a nicer cut.
        for (qsizetype k = end; k > at + longest * 3 / 4; --k)
            if (bytes[k] == ' ') {
                end = k;
                break;
            }
        if (end == at) end = at + longest; // not UTF-8 at all: bytes as they are
        out.append(bytes.mid(at, end - at));
        at = end;
        while (at < n && bytes[at] == ' ') ++at;
    }
    if (at < n) out.append(bytes.mid(at));
    return out;
}

} // namespace talvoro::bridge::irc
