#include "consolewriter.h"

#include "codepage.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace talvoro {

namespace {

const Rgb kWhite{255, 255, 255};

int roundHalfEven(double v) {
    const double lower = std::floor(v);
    const double frac = v - lower;
    if (frac > 0.5) return int(lower) + 1;
    if (frac < 0.5) return int(lower);
    return (std::fmod(lower, 2.0) == 0.0) ? int(lower) : int(lower) + 1;
}

int shown(int channel) { return std::min(255, channel + 50); }

} // namespace

ConsoleWriter::ConsoleWriter(ConsoleSurface& surface, const Settings& settings, QString homeDir,
                             NowFn now)
    : surface_(surface), settings_(settings), homeDir_(std::move(homeDir)), now_(std::move(now)) {}

ConsoleWriter::ConsoleWriter(ConsoleSurface& surface, const Settings& settings, QString homeDir,
                             LocalOffset clock)
    : surface_(surface), settings_(settings), homeDir_(std::move(homeDir)), offset_(std::move(clock)) {}

ConsoleWriter::~ConsoleWriter() { closeLog(); }

QString ConsoleWriter::timeText(const QTime& time) {
    // The long format with the time zone left out: hours, minutes and seconds.
    // Worked out once: every console and log line asks for it.
    static const QLocale system = QLocale::system();
    static const QString format = [] {
        QString f = system.timeFormat(QLocale::LongFormat);
        f.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?\\s*")));
        return f.trimmed();
    }();
    return system.toString(time, format);
}

QString ConsoleWriter::dateText(const QDate& date) {
    // The C locale's short date has spaces and a month name; use the classic
    // numeric form there, which also names the log files.
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return date.toString(QStringLiteral("M/d/yyyy"));
    return system.toString(date, QLocale::ShortFormat);
}

qint64 ConsoleWriter::wallMs() { return now_ ? LocalOffset::wallMsOf(now_()) : offset_.wallMs(); }

const QString& ConsoleWriter::stamp(qint64 wallMs) {
    // Lines come in thousands a second under a flood; the text changes once a second.
    const qint64 second = wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000;
    if (second != stampSecond_) {
        stampSecond_ = second;
        stamp_ = QLatin1Char('[') + timeText(LocalOffset::timeOf(wallMs)) + QStringLiteral("] ");
        logStamp_ = toCp1252(stamp_);
    }
    return stamp_;
}

void ConsoleWriter::trim() {
    // Every kind of line counts, so a console left running for weeks stays bounded.
    if (surface_.length() > kTrimAbove) surface_.removeFirst(kTrimCount);
}

QList<Rgb> ConsoleWriter::fadeColors(int length, int red, int green, int blue) {
    QList<Rgb> colors;
    if (length <= 0) return colors;
    colors.reserve(length);
    const double step = double(std::min({red, green, blue})) / double(length);
    double ch[3] = {double(red), double(green), double(blue)};
    int shownCh[3] = {red, green, blue};
    for (int k = 0; k < length; ++k) {
        colors.append({shown(shownCh[0]), shown(shownCh[1]), shown(shownCh[2])});
        for (int c = 0; c < 3; ++c) {
            if (ch[c] > step) ch[c] -= step;
            shownCh[c] = roundHalfEven(ch[c]);
        }
    }
    return colors;
}

void ConsoleWriter::fadeToSurface(const QString& text, int red, int green, int blue) {
    trim();
    surface_.insertAtEnd(stamp(wallMs()), kWhite);
    const QList<Rgb> colors = fadeColors(int(text.size()), red, green, blue);
    // Neighbouring characters of one colour go in as one insertion.
    int k = 0;
    while (k < colors.size()) {
        int end = k + 1;
        while (end < colors.size() && colors[end] == colors[k]) ++end;
        surface_.insertAtEnd(text.mid(k, end - k), colors[k]);
        k = end;
    }
    const Rgb last = colors.isEmpty() ? kWhite : colors.last();
    surface_.insertAtEnd(QStringLiteral("\r\n"), last);
}

void ConsoleWriter::writeFadeLine(const QString& text, int red, int green, int blue) {
    fadeToSurface(text, red, green, blue);
    logChatLine(text);
}

void ConsoleWriter::writeColorLine(const QList<ColorSegment>& segments) {
    trim();
    surface_.insertAtEnd(stamp(wallMs()), kWhite);
    if (segments.isEmpty()) {
        surface_.insertAtEnd(QStringLiteral("\r\n"), kWhite);
        return;
    }
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        surface_.insertAtEnd(last ? segments[i].text + QStringLiteral("\r\n") : segments[i].text,
                             segments[i].color);
    }
}

QString ConsoleWriter::logFilePath(const QDateTime& at) const { return logFilePath(at.date()); }

QString ConsoleWriter::logFilePath(const QDate& day) const {
    QString date = dateText(day);
    date.replace(QLatin1Char('/'), QLatin1Char('-'));
    return homeDir_ + QStringLiteral("/Logs/Tv-") + date + QStringLiteral(".txt");
}

bool ConsoleWriter::openLog(qint64 day, QString* why) {
    closeLog();
    logPath_ = logFilePath(LocalOffset::dateOf(day * LocalOffset::kDayMs));
    const QByteArray name = QFile::encodeName(logPath_);
    do logFd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    while (logFd_ < 0 && errno == EINTR);
    if (logFd_ < 0) {
        *why = qt_error_string(errno);
        return false;
    }
    logDay_ = day;
    return true;
}

void ConsoleWriter::closeLog() {
    if (logFd_ >= 0) ::close(logFd_);
    logFd_ = -1;
    logDay_ = kNone;
}

bool ConsoleWriter::writeLog(const QByteArray& line, QString* why) {
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(logFd_, line.constData() + done, size_t(line.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            *why = qt_error_string(n < 0 ? errno : EIO);
            // A line cut short by a full disk comes off again: no half line
            // stays behind. Appending leaves the offset at the file's end.
            const off_t end = done > 0 ? ::lseek(logFd_, 0, SEEK_CUR) : -1;
            if (end >= done && done > 0 && ::ftruncate(logFd_, end - done) != 0)
                *why += QStringLiteral(" (and the part written stays)");
            return false;
        }
    }
    return true;
}

void ConsoleWriter::logChatLine(const QString& text) {
    if (!settings_.logging) {
        closeLog(); // switched on again, the day's file is opened afresh
        return;
    }
    const qint64 wall = wallMs();
    const qint64 day = LocalOffset::dayOf(wall);
    stamp(wall);
    // One write a line, so every line reaches the kernel whole or not at all.
    QByteArray& line = logLine_;
    line.resize(0);
    line += logStamp_;
    line += toCp1252(text);
    line.removeIf([](char c) { return c == '\n' || c == '\r'; }); // the stamp has neither
    line += "\r\n";
    QString why;
    const bool ok = ((logFd_ >= 0 && day == logDay_) || openLog(day, &why)) && writeLog(line, &why);
    if (ok) {
        logFailureShown_ = false;
        return;
    }
    closeLog(); // the next line tries again
    // Said once, not for every line; the report itself stays out of the log.
    if (logFailureShown_) return;
    logFailureShown_ = true;
    fadeToSurface(QStringLiteral("[BOT] Cannot write the chat log ") + logPath_ + QStringLiteral(": ") + why +
                      QStringLiteral("; chat goes on without it."),
                  255, 100, 100);
}

} // namespace talvoro
