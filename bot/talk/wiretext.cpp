#include "wiretext.h"

namespace talvoro::talk {

QByteArray lowerCodePage(QByteArray bytes) {
    for (char& ch : bytes) {
        const auto b = uchar(ch);
        if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7))
            ch = char(b + 32);
        else if (b == 0x8A || b == 0x8C || b == 0x8E) // Š Œ Ž
            ch = char(b + 0x10);
        else if (b == 0x9F) // Ÿ
            ch = char(0xFF);
    }
    return bytes;
}

QByteArray trimSpaces(const QByteArray& text, bool trailingToo) {
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == ' ')
        ++from;
    while (trailingToo && to > from && text[to - 1] == ' ')
        --to;
    return text.mid(from, to - from);
}

} // namespace talvoro::talk
