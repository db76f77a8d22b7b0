#include "textroutines.h"

#include <QLocale>

namespace talvoro {

QByteArray cutAtNul(const QByteArray& text) {
    const qsizetype at = text.indexOf('\0');
    return at < 0 ? text : text.left(at);
}

QString cutAtNul(const QString& text) {
    const qsizetype at = text.indexOf(QChar(0));
    return at < 0 ? text : text.left(at);
}

int32_t stringToDWORD(const QByteArray& text) {
    if (text.size() < 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uchar(text[i]);
    return int32_t(v);
}

double lenientNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    qsizetype digits = 0;
    while (i < n && text[i].isDigit() && text[i].unicode() < 0x80) ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 0x80) ++i, ++digits;
    }
    if (digits == 0) return 0.0;
    bool ok = false;
    const double v = QLocale::c().toDouble(text.mid(start, i - start), &ok);
    return ok ? v : 0.0;
}

std::optional<bool> parseBoolean(const QString& text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok) return std::nullopt;
    return v != 0.0;
}

QStringList newsPieces(const QString& text) {
    QStringList pieces = text.split(QStringLiteral("<br>"), Qt::KeepEmptyParts, Qt::CaseSensitive);
    pieces.removeLast();
    return pieces;
}

bool switchOn(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1");
}

bool switchOff(const QString& text) {
    const QString t = text.trimmed().toLower();
    return t == QLatin1String("false") || t == QLatin1String("no") || t == QLatin1String("0");
}

} // namespace talvoro
