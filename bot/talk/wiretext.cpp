#include "wiretext.h"

#include <QStringDecoder>

#include <cmath>
#include <charconv>
#include <cctype>
#include <string>

namespace talvoro::talk {

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes keep their own value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char encodeChar(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return char(0x80 + i);
    return '?';
}

} // namespace

QString fromCodePage(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = uchar(ch);
        out.append(QChar(b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t(b)));
    }
    return out;
}

QByteArray toCodePage(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) out.append(encodeChar(c.unicode()));
    return out;
}

QString displayText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return fromCodePage(bytes);
}

QByteArray lowerCodePage(QByteArray bytes) {
    for (char& ch : bytes) {
        const auto b = uchar(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            ch = char(b + 32);
        else if (b == 0x8A || b == 0x8C || b == 0x8E)
            ch = char(b + 0x10);
        else if (b == 0x9F)
            ch = char(0xFF);
    }
    return bytes;
}

QByteArray trimSpaces(const QByteArray& text, bool trailingToo) {
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == ' ') ++from;
    while (trailingToo && to > from && text[to - 1] == ' ') --to;
    return text.mid(from, to - from);
}

double lenientNumber(const QString& text) {
    const std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t end = i;
    if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
    const size_t digitsFrom = end;
    while (end < s.size() && std::isdigit(uchar(s[end]))) ++end;
    if (end < s.size() && s[end] == '.') {
        ++end;
        while (end < s.size() && std::isdigit(uchar(s[end]))) ++end;
    }
    if (end == digitsFrom || (end == digitsFrom + 1 && s[digitsFrom] == '.')) return 0.0;
    // An exponent counts only when digits follow it.
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        size_t e = end + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
        if (e < s.size() && std::isdigit(uchar(s[e]))) {
            while (e < s.size() && std::isdigit(uchar(s[e]))) ++e;
            end = e;
        }
    }
    // from_chars ignores the locale, which the program may have set.
    size_t from = i;
    bool negative = false;
    if (s[from] == '+' || s[from] == '-') negative = s[from++] == '-';
    double v = 0.0;
    std::from_chars(s.data() + from, s.data() + end, v);
    if (!std::isfinite(v)) return 0.0;
    return negative ? -v : v;
}

} // namespace talvoro::talk
