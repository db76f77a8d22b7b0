#include "terminalsurface.h"

namespace talvoro {

QString TerminalSurface::printable(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& ch : out) {
        const char16_t c = ch.unicode();
        if (c == u'\n') continue;
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) ch = QLatin1Char('?');
    }
    return out;
}

void TerminalSurface::endLine() {
    if (colored_) std::fputs("\x1b[0m", out_);
    colored_ = false;
    std::fputc('\n', out_);
    std::fflush(out_);
}

void TerminalSurface::insertAtEnd(const QString& text, Rgb color) {
    const QStringList lines = printable(text).split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) endLine();
        const QString& piece = lines[i];
        if (piece.isEmpty()) continue;
        if (color_ && (!colored_ || !(current_ == color))) {
            std::fprintf(out_, "\x1b[38;2;%d;%d;%dm", color.r, color.g, color.b);
            colored_ = true;
            current_ = color;
        }
        const QByteArray bytes = piece.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
    }
}

void TerminalSurface::clear() {
    if (!color_) return;
    std::fputs("\x1b[0m\x1b[2J\x1b[H", out_);
    colored_ = false;
    std::fflush(out_);
}

} // namespace talvoro
