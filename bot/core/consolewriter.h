// The console writers on a ConsoleSurface, and the daily chat log
// (<home>/Logs/Tv-<date>.txt, Windows-1252, opened and closed per line).
// Holds references to the surface and the settings; both must outlive it.
#pragma once

#include "console.h"
#include "consolesurface.h"
#include "settings.h"

#include <QDateTime>
#include <functional>

namespace talvoro {

class ConsoleWriter : public Console {
public:
    using NowFn = std::function<QDateTime()>;

    ConsoleWriter(ConsoleSurface& surface, const Settings& settings, QString homeDir,
                  NowFn now = {});

    void writeFadeLine(const QString& text, int red, int green, int blue) override;
    void writeColorLine(const QList<ColorSegment>& segments) override;
    void logChatLine(const QString& text) override;

    // The day's log file for a moment.
    QString logFilePath(const QDateTime& at) const;

    // Time of day and short date as the system shows them.
    static QString timeText(const QTime& time);
    static QString dateText(const QDate& date);

    // The fade colours of each character of a text of `length` characters.
    static QList<Rgb> fadeColors(int length, int red, int green, int blue);

    static constexpr int kTrimAbove = 100000;
    static constexpr int kTrimCount = 50000;

private:
    void fadeToSurface(const QString& text, int red, int green, int blue);
    QString stamp();
    void trim();

    ConsoleSurface& surface_;
    const Settings& settings_;
    QString homeDir_;
    NowFn now_;
    bool logFailureShown_ = false;
    int stampSecond_ = -1;
    QString stamp_;
};

} // namespace talvoro
