// The console writers on a ConsoleSurface, and the daily chat log
// (<home>/Logs/Tv-<date>.txt, Windows-1252). The day's log stays open and
// each line goes to the kernel in one write as it is logged, so a crash
// loses nothing; the file is opened again when the day changes, when logging
// is switched back on, after reopenLog() and after a failed write.
// Holds references to the surface and the settings; both must outlive it.
#pragma once

#include "console.h"
#include "consolesurface.h"
#include "localoffset.h"
#include "settings.h"

#include <QByteArray>
#include <QDateTime>
#include <functional>
#include <limits>

namespace talvoro {

class ConsoleWriter : public Console {
public:
    using NowFn = std::function<QDateTime()>;

    // `now` empty: the system clock in local time.
    ConsoleWriter(ConsoleSurface& surface, const Settings& settings, QString homeDir,
                  NowFn now = {});
    // Local time from `clock` (tests give it their own UTC clock).
    ConsoleWriter(ConsoleSurface& surface, const Settings& settings, QString homeDir, LocalOffset clock);
    ~ConsoleWriter() override;
    ConsoleWriter(const ConsoleWriter&) = delete;
    ConsoleWriter& operator=(const ConsoleWriter&) = delete;

    void writeFadeLine(const QString& text, int red, int green, int blue) override;
    void writeColorLine(const QList<ColorSegment>& segments) override;
    void logChatLine(const QString& text) override;
    void reopenLog() override { closeLog(); }

    // The day's log file for a moment, or a day.
    QString logFilePath(const QDateTime& at) const;
    QString logFilePath(const QDate& day) const;

    // Time of day and short date as the system shows them.
    static QString timeText(const QTime& time);
    static QString dateText(const QDate& date);

    // The fade colours of each character of a text of `length` characters.
    static QList<Rgb> fadeColors(int length, int red, int green, int blue);

    static constexpr int kTrimAbove = 100000;
    static constexpr int kTrimCount = 50000;

private:
    static constexpr qint64 kNone = std::numeric_limits<qint64>::min();

    void fadeToSurface(const QString& text, int red, int green, int blue);
    qint64 wallMs();
    const QString& stamp(qint64 wallMs);
    void trim();
    bool openLog(qint64 day, QString* why);
    void closeLog();
    bool writeLog(const QByteArray& text, QString* why);

    ConsoleSurface& surface_;
    const Settings& settings_;
    QString homeDir_;
    NowFn now_;             // injected; else offset_ on the system clock
    LocalOffset offset_;
    bool logFailureShown_ = false;
    qint64 stampSecond_ = kNone;
    QString stamp_;
    QByteArray logStamp_;   // stamp_ in the log's code page
    int logFd_ = -1;
    qint64 logDay_ = kNone; // the day the open log is for
    QString logPath_;
    QByteArray logLine_;    // reused: its room stays between lines
};

} // namespace talvoro
