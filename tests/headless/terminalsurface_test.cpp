#include "terminalsurface.h"

#include <gtest/gtest.h>

#include <cstdio>

using talvoro::Rgb;
using talvoro::TerminalSurface;

namespace {

// What the surface wrote, read back from a temporary file.
QByteArray written(bool color, const std::function<void(TerminalSurface&)>& write) {
    std::FILE* f = std::tmpfile();
    TerminalSurface surface(f, color);
    write(surface);
    std::fflush(f);
    std::rewind(f);
    QByteArray out;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, qsizetype(n));
    std::fclose(f);
    return out;
}

TEST(TerminalSurface, WritesLinesInColourOnlyWhenAsked) {
    auto line = [](TerminalSurface& s) {
        s.insertAtEnd("[12:00:00] ", Rgb{255, 255, 255});
        s.insertAtEnd("ab", Rgb{10, 20, 30});
        s.insertAtEnd("c", Rgb{10, 20, 30});
        s.insertAtEnd("\r\n", Rgb{10, 20, 30});
    };
    EXPECT_EQ(written(false, line), "[12:00:00] abc\n");
    // One colour change per run of equal colours; reset before the line end.
    EXPECT_EQ(written(true, line),
              "\x1b[38;2;255;255;255m[12:00:00] \x1b[38;2;10;20;30mabc\x1b[0m\n");
}

TEST(TerminalSurface, ChatTextCannotSteerTheTerminal) {
    // Escape sequences and other control characters from the server are shown, not obeyed.
    const QString hostile = QString::fromUtf8("hi\x1b]0;owned\x07 \x1b[2J") + QChar(0x9B) + "x\r\n";
    EXPECT_EQ(written(false, [&](TerminalSurface& s) { s.insertAtEnd(hostile, Rgb{}); }),
              "hi?]0;owned? ?[2J?x\n");
    // Text beyond Latin-1 goes out as UTF-8.
    EXPECT_EQ(written(false, [](TerminalSurface& s) { s.insertAtEnd(QString::fromUtf8("é€\r\n"), Rgb{}); }),
              QByteArray("\xc3\xa9\xe2\x82\xac\n"));
}

} // namespace
