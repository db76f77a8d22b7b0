// The writers every subsystem reports through. The shell's ConsoleWriter
// implements them on a console surface (the window's text box, standard
// output when headless); tests record the lines instead.
#pragma once

#include <QList>
#include <QString>

namespace talvoro {

struct Rgb {
    int r = 255;
    int g = 255;
    int b = 255;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ColorSegment {
    Rgb color;
    QString text;
};

class Console {
public:
    virtual ~Console() = default;
    // One timestamped line fading from the base colour; also copied to the chat log.
    virtual void writeFadeLine(const QString& text, int red, int green, int blue) = 0;
    // One timestamped line of coloured pieces; not logged.
    virtual void writeColorLine(const QList<ColorSegment>& segments) = 0;
    // One line to the day's chat log when logging is on.
    virtual void logChatLine(const QString& text) = 0;
    // Chat log files were removed or renamed: the next line opens its file afresh.
    virtual void reopenLog() {}
};

} // namespace talvoro
