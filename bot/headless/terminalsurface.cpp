#include "terminalsurface.h"

#include <QAbstractEventDispatcher>

#include <algorithm>

namespace talvoro {

namespace {

bool isControl(char16_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

} // namespace

TerminalSurface::TerminalSurface(std::FILE* out, bool color) : out_(out), color_(color) {
    if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance())
        beforeWait_ = QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] { flush(); });
}

// What is still in the stream's buffer leaves when its owner closes it.
TerminalSurface::~TerminalSurface() { QObject::disconnect(beforeWait_); }

QString TerminalSurface::printable(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& ch : out) {
        const char16_t c = ch.unicode();
        if (c != u'\n' && isControl(c)) ch = QLatin1Char('?');
    }
    return out;
}

void TerminalSurface::endLine() {
    if (colored_) bytes_ += "\x1b[0m";
    colored_ = false;
    bytes_ += '\n';
    lineEnded_ = true;
}

void TerminalSurface::setColor(Rgb color) {
    if (!color_ || (colored_ && current_ == color)) return;
    char code[64];
    const int n = std::snprintf(code, sizeof code, "\x1b[38;2;%d;%d;%dm", color.r, color.g, color.b);
    bytes_.append(code, std::min(n, int(sizeof code) - 1));
    colored_ = true;
    current_ = color;
}

void TerminalSurface::appendText(QStringView text) {
    if (text.isEmpty()) return;
    const qsizetype at = bytes_.size();
    bytes_.resize(at + utf8_.requiredSpace(text.size()));
    char* end = utf8_.appendToBuffer(bytes_.data() + at, text);
    bytes_.resize(end - bytes_.constData());
}

void TerminalSurface::insertAtEnd(const QString& text, Rgb color) {
    // Encoded straight into a kept buffer: a chat line allocates nothing here.
    bytes_.resize(0);
    lineEnded_ = false;
    const QStringView all(text);
    qsizetype run = 0; // start of the printable run not yet encoded
    for (qsizetype i = 0; i < all.size(); ++i) {
        const char16_t c = all[i].unicode();
        if (!isControl(c)) continue;
        if (i > run) {
            setColor(color);
            appendText(all.sliced(run, i - run));
        }
        if (c == u'\n') {
            endLine();
        } else if (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') {
            endLine();
            ++i;
        } else {
            setColor(color);
            bytes_ += '?';
        }
        run = i + 1;
    }
    if (all.size() > run) {
        setColor(color);
        appendText(all.sliced(run));
    }
    std::fwrite(bytes_.constData(), 1, size_t(bytes_.size()), out_);
    if (lineEnded_ && !beforeWait_) flush();
}

void TerminalSurface::clear() {
    if (!color_) return;
    std::fputs("\x1b[0m\x1b[2J\x1b[H", out_);
    colored_ = false;
    flush();
}

} // namespace talvoro
