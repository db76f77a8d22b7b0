// When the terminal's lines reach the system: together before the event
// loop waits, or at once where there is no event loop to wait.
#include "terminalsurface.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using talvoro::Rgb;
using talvoro::TerminalSurface;

namespace {

// A pipe whose writing end is a fully buffered stream, as standard output is
// when it is not a terminal.
struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        readEnd = fds[0];
        ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
        out = ::fdopen(fds[1], "w");
    }
    ~Pipe() {
        if (out) std::fclose(out);
        if (readEnd >= 0) ::close(readEnd);
    }
    QByteArray arrived() const {
        QByteArray bytes;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(readEnd, buf, sizeof buf)) > 0) bytes.append(buf, n);
        return bytes;
    }
    int readEnd = -1;
    std::FILE* out = nullptr;
};

void lines(TerminalSurface& s, int count) {
    for (int i = 0; i < count; ++i) {
        s.insertAtEnd("[12:00:00] ", Rgb{});
        s.insertAtEnd(QStringLiteral("line %1\r\n").arg(i), Rgb{});
    }
}

TEST(TerminalSurface, LinesGoOutBeforeTheLoopWaitsOrAtOnceWithoutALoop) {
    {
        Pipe pipe;
        ASSERT_TRUE(pipe.out);
        TerminalSurface surface(pipe.out, false);
        lines(surface, 1);
        EXPECT_EQ(pipe.arrived(), "[12:00:00] line 0\n");
    }
    int argc = 1;
    char name[] = "terminalflush";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Pipe pipe;
    ASSERT_TRUE(pipe.out);
    TerminalSurface surface(pipe.out, false);
    lines(surface, 3);
    EXPECT_EQ(pipe.arrived(), ""); // one write for the turn, not one a line
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(pipe.arrived(), "[12:00:00] line 0\n[12:00:00] line 1\n[12:00:00] line 2\n");
}

} // namespace
