#include "relaytext.h"

#include <QRegularExpression>

namespace talvoro::bridge {

namespace {

bool isControl(char16_t u) { return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0); }

// The longest start of `text` (from `from`) whose line `make` builds fits; at least one character.
qsizetype fitting(const QString& text, qsizetype from, const std::function<bool(qsizetype)>& fits) {
    qsizetype lo = 1, hi = text.size() - from;
    if (fits(hi)) return hi;
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

} // namespace

QString plainLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\r' || u == '\n' || u == '\t' || u == 0x2028 || u == 0x2029) out += QLatin1Char(' ');
        else if (!isControl(u)) out += c;
    }
    return out.trimmed();
}

QStringList textLines(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("[\r\n\u2028\u2029]+"));
    QStringList out;
    for (const QString& line : text.split(breaks, Qt::SkipEmptyParts)) {
        const QString plain = plainLine(line);
        if (!plain.isEmpty()) out.append(plain);
    }
    return out;
}

QStringList channelLines(const QString& name, const QString& text, bool emote, int longest, int longestChars,
                         const std::function<QByteArray(const QString&)>& wire) {
    QString who = plainLine(name).left(kLongestName);
    if (who.isEmpty()) who = QStringLiteral("?");
    const QString head = emote ? QStringLiteral("/me ") + who + QLatin1Char(' ') : QLatin1Char('<') + who + QStringLiteral("> ");
    QStringList out;
    const QString body = plainLine(text);
    auto fits = [&](const QString& piece) {
        const QString line = head + piece;
        return line.size() <= longestChars && wire(line).size() <= longest;
    };
    qsizetype at = 0;
    while (at < body.size()) {
        qsizetype take = fitting(body, at, [&](qsizetype n) { return fits(body.mid(at, n)); });
        if (at + take < body.size()) {
            // Between words when a space is in the last third of the piece.
            for (qsizetype k = at + take; k > at + take * 2 / 3; --k)
                if (body[k] == QLatin1Char(' ')) {
                    take = k - at;
                    break;
                }
            // Never between the halves of a surrogate pair.
            if (take > 1 && body[at + take - 1].isHighSurrogate()) --take;
        }
        const QString piece = body.mid(at, take).trimmed();
        if (!piece.isEmpty()) out.append(head + piece);
        at += take;
        while (at < body.size() && body[at] == QLatin1Char(' ')) ++at;
    }
    return out;
}

QString notRelayedNotice(qint64 count, const QString& network) {
    return count == 1 ? QStringLiteral("1 line from %1 was not relayed").arg(networkTitle(network))
                      : QStringLiteral("%1 lines from %2 were not relayed").arg(count).arg(networkTitle(network));
}

QString networkTitle(const QString& network) {
    if (network == QLatin1String("irc")) return QStringLiteral("IRC");
    if (network == QLatin1String("discord")) return QStringLiteral("Discord");
    return network;
}

} // namespace talvoro::bridge
