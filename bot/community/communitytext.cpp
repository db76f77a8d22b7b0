#include "communitytext.h"

namespace talvoro::community {

QString oneLineText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) out += (c.category() == QChar::Other_Control || c.isSpace()) ? QChar(' ') : c;
    return out.simplified();
}

QString speakable(const QString& text) {
    QString out = oneLineText(text);
    qsizetype start = 0;
    while (start < out.size() && (out[start] == QLatin1Char('/') || out[start] == QLatin1Char(' '))) ++start;
    return out.mid(start);
}

QString cutToBytes(const QString& text, int bytes) {
    if (text.toUtf8().size() <= bytes) return text;
    const QString ellipsis = QStringLiteral("...");
    QString out;
    int used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is one character.
        const qsizetype n = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const int size = int(text.mid(i, n).toUtf8().size());
        if (used + size + ellipsis.size() > bytes) break;
        out += text.mid(i, n);
        used += size;
        i += n - 1;
    }
    return out.trimmed() + ellipsis;
}

} // namespace talvoro::community
