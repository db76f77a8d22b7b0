// The console on a terminal or a pipe: every line goes to the stream as it is
// written, as UTF-8, optionally in 24-bit terminal colours. The terminal keeps
// its own scrollback, so nothing is held here and nothing is trimmed.
#pragma once

#include "consolesurface.h"

#include <cstdio>

namespace talvoro {

class TerminalSurface : public ConsoleSurface {
public:
    // `out` stays owned by the caller and must outlive the surface.
    TerminalSurface(std::FILE* out, bool color) : out_(out), color_(color) {}

    void insertAtEnd(const QString& text, Rgb color) override;
    int length() const override { return 0; }
    void removeFirst(int) override {}
    // Clears the screen when the stream is a colour terminal; a pipe keeps its lines.
    void clear() override;

    bool color() const { return color_; }

    // Text fit for a terminal: control characters (which a chat user could
    // use to steer the terminal) become '?'; "\n" stays a line end.
    static QString printable(const QString& text);

private:
    void endLine();

    std::FILE* out_;
    bool color_;
    bool colored_ = false; // a colour is set on the current line
    Rgb current_;
};

} // namespace talvoro
