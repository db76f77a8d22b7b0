#include "discordtext.h"

#include <QDateTime>

namespace talvoro::bridge {

namespace {

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }
bool isLineSeparator(char16_t c) { return c == 0x2028 || c == 0x2029; }

bool allDigits(QStringView s, int most = 20) {
    if (s.isEmpty() || s.size() > most) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Emoji and command names: letters, digits, '_' and '-' (commands may hold spaces).
bool isWordName(QStringView s, bool spaces, int most = 100) {
    if (s.isEmpty() || s.size() > most) return false;
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || (spaces && c == u' '))) return false;
    return true;
}

// The longest <...> token Discord uses (a slash command with subcommands and an id).
constexpr int kLongestToken = 160;

QString orElse(const std::function<QString(const QString&)>& lookup, const QString& id,
               const QString& fallback) {
    const QString name = lookup ? cleanName(lookup(id)) : QString();
    return name.isEmpty() ? fallback : name;
}

// The readable form of the token `inner` (between < and >), or a null string.
QString token(QStringView inner, const DiscordNames& names) {
    if (inner.startsWith(u"@&")) {
        if (allDigits(inner.mid(2)))
            return u'@' + orElse(names.role, inner.mid(2).toString(), QStringLiteral("deleted-role"));
    } else if (inner.startsWith(u'@')) {
        QStringView id = inner.mid(inner.startsWith(u"@!") ? 2 : 1);
        if (allDigits(id)) return u'@' + orElse(names.user, id.toString(), QStringLiteral("unknown-user"));
    } else if (inner.startsWith(u'#')) {
        if (allDigits(inner.mid(1)))
            return u'#' + orElse(names.channel, inner.mid(1).toString(), QStringLiteral("unknown"));
    } else if (inner.startsWith(u':') || inner.startsWith(u"a:")) {
        QStringView rest = inner.mid(inner.startsWith(u':') ? 1 : 2);
        const qsizetype colon = rest.indexOf(u':');
        if (colon > 0 && isWordName(rest.left(colon), false, 32) && allDigits(rest.mid(colon + 1)))
            return u':' + rest.left(colon).toString() + u':';
    } else if (inner.startsWith(u'/')) {
        const qsizetype colon = inner.lastIndexOf(u':');
        if (colon > 1 && isWordName(inner.mid(1, colon - 1), true) && allDigits(inner.mid(colon + 1)))
            return inner.left(colon).toString();
    } else if (inner.startsWith(u"t:")) {
        QStringView rest = inner.mid(2);
        if (rest.size() > 2 && rest[rest.size() - 2] == u':') rest.chop(2);
        if (allDigits(rest, 12)) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(rest.toLongLong(), Qt::UTC);
            if (at.isValid()) return at.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
        }
    }
    return {};
}

} // namespace

QString escapeForDiscord(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 4 + 8);
    bool lineStart = true;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            out += c;
            lineStart = true;
            continue;
        }
        if (lineStart) {
            if (c == u' ' || c == u'\t') {
                out += c;
                continue;
            }
            lineStart = false;
            // Quotes, headings, subtext and lists start a line.
            if (c == u'>' || c == u'#' || c == u'-' || c == u'+') {
                out += u'\\';
                out += c;
                continue;
            }
            if (c.isDigit()) { // "1. " starts a numbered list
                qsizetype j = i;
                while (j < n && text[j].isDigit() && j - i < 12) ++j;
                if (j < n && text[j] == u'.') {
                    out += QStringView(text).mid(i, j - i);
                    out += QStringLiteral("\\.");
                    i = j;
                    continue;
                }
            }
        }
        switch (c.unicode()) {
        case u'\\': case u'*': case u'_': case u'`': case u'~': case u'|': case u'<': case u'[': case u']':
            out += u'\\';
            out += c;
            break;
        case u'@': {
            out += c;
            QStringView after = QStringView(text).mid(i + 1);
            if (after.startsWith(u"everyone", Qt::CaseInsensitive) || after.startsWith(u"here", Qt::CaseInsensitive))
                out += QChar(0x200B);
            break;
        }
        default:
            out += c;
        }
    }
    return out;
}

QString readableContent(const QString& content, const DiscordNames& names) {
    QString out;
    out.reserve(content.size());
    const qsizetype n = content.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = content[i].unicode();
        if (c == u'\r') {
            out += u'\n';
            if (i + 1 < n && content[i + 1] == u'\n') ++i;
        } else if (c == u'\n' || isLineSeparator(c)) {
            out += u'\n';
        } else if (isControl(c)) {
            out += u' ';
        } else if (c == u'<') {
            // Only as far as the longest token: a text of brackets stays linear.
            const qsizetype close = QStringView(content).mid(i + 1, kLongestToken).indexOf(u'>');
            const qsizetype end = close < 0 ? -1 : i + 1 + close;
            QString word;
            if (end > i) word = token(QStringView(content).mid(i + 1, end - i - 1), names);
            if (!word.isNull()) {
                out += word;
                i = end;
            } else {
                out += u'<';
            }
        } else {
            out += QChar(c);
        }
    }
    return out;
}

QString cleanName(const QString& name, int limit) {
    QString out;
    out.reserve(std::min<qsizetype>(name.size(), limit));
    for (QChar ch : name) {
        const char16_t c = ch.unicode();
        const bool space = isControl(c) || isLineSeparator(c) || ch.isSpace();
        if (space) {
            if (!out.isEmpty() && !out.endsWith(u' ')) out += u' ';
        } else {
            out += ch;
        }
        if (out.size() >= limit) break;
    }
    if (out.endsWith(u' ')) out.chop(1);
    if (!out.isEmpty() && out.back().isHighSurrogate()) out.chop(1);
    return out;
}

namespace {

// Where to cut a line longer than the limit: at the last space in its final
// tenth when there is one, never inside a surrogate pair or between an
// escaping backslash and what it escapes.
qsizetype cutPoint(const QString& line, int limit) {
    qsizetype cut = limit;
    for (qsizetype i = limit; i > limit - limit / 10 && i > 0; --i)
        if (line[i] == u' ') {
            cut = i;
            break;
        }
    if (cut > 1 && line[cut - 1].isHighSurrogate() && line[cut].isLowSurrogate()) --cut;
    qsizetype slashes = 0;
    while (cut - 1 - slashes >= 0 && line[cut - 1 - slashes] == u'\\') ++slashes;
    if (slashes % 2 == 1 && cut > 1) --cut;
    return std::max<qsizetype>(cut, 1);
}

} // namespace

QString takeMessage(QStringList& lines, int limit) {
    QString message;
    while (!lines.isEmpty()) {
        const QString& line = lines.front();
        if (line.isEmpty()) {
            lines.pop_front();
            continue;
        }
        if (message.isEmpty()) {
            if (line.size() <= limit) {
                message = line;
                lines.pop_front();
                continue;
            }
            const qsizetype cut = cutPoint(line, limit);
            message = line.left(cut);
            QString rest = line.mid(cut);
            while (rest.startsWith(u' ')) rest.remove(0, 1);
            // The rest starts a message of its own: keep it from opening markup.
            if (!rest.isEmpty() && QStringView(u">#-+").contains(rest.front())) rest.prepend(u'\\');
            lines.front() = rest;
            break;
        }
        if (message.size() + 1 + line.size() > limit) break;
        message += u'\n';
        message += line;
        lines.pop_front();
    }
    return message;
}

} // namespace talvoro::bridge
