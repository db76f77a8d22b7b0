// The console on a terminal or a pipe, as UTF-8, optionally in 24-bit
// terminal colours. The terminal keeps its own scrollback, so nothing is held
// here and nothing is trimmed. Lines collect in the stream's buffer and go
// out together before the event loop waits (a terminal's stream, line
// buffered, still writes each line), so a flood costs one write a turn of the
// loop, not one a line. Without an event loop every line goes out at once.
#pragma once

#include "consolesurface.h"

#include <QByteArray>
#include <QMetaObject>
#include <QStringEncoder>
#include <cstdio>

namespace talvoro {

class TerminalSurface : public ConsoleSurface {
public:
    // `out` stays owned by the caller and must outlive the surface.
    TerminalSurface(std::FILE* out, bool color);
    ~TerminalSurface() override;
    TerminalSurface(const TerminalSurface&) = delete;
    TerminalSurface& operator=(const TerminalSurface&) = delete;

    void insertAtEnd(const QString& text, Rgb color) override;
    int length() const override { return 0; }
    void removeFirst(int) override {}
    // Clears the screen when the stream is a colour terminal; a pipe keeps its lines.
    void clear() override;

    bool color() const { return color_; }
    // Hands the buffered lines to the system.
    void flush() { std::fflush(out_); }

    // Text fit for a terminal: control characters (which a chat user could
    // use to steer the terminal) become '?'; "\n" stays a line end.
    static QString printable(const QString& text);

private:
    void endLine();
    void setColor(Rgb color);
    void appendText(QStringView text);

    std::FILE* out_;
    bool color_;
    bool colored_ = false; // a colour is set on the current line
    bool lineEnded_ = false;
    Rgb current_;
    QByteArray bytes_; // one call's output; its room is kept
    QStringEncoder utf8_{QStringEncoder::Utf8, QStringEncoder::Flag::Stateless};
    QMetaObject::Connection beforeWait_;
};

} // namespace talvoro
