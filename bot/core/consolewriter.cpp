#include "consolewriter.h"

#include "codepage.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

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
    : surface_(surface), settings_(settings), homeDir_(std::move(homeDir)),
      now_(now ? std::move(now) : NowFn([] { return QDateTime::currentDateTime(); })) {}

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

QString ConsoleWriter::stamp() {
    // Lines come in thousands a second under a flood; the text changes once a second.
    const QTime time = now_().time();
    const int second = time.msecsSinceStartOfDay() / 1000;
    if (second != stampSecond_ || stamp_.isEmpty()) {
        stampSecond_ = second;
        stamp_ = QLatin1Char('[') + timeText(time) + QStringLiteral("] ");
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
    surface_.insertAtEnd(stamp(), kWhite);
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
    surface_.insertAtEnd(stamp(), kWhite);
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

QString ConsoleWriter::logFilePath(const QDateTime& at) const {
    QString date = dateText(at.date());
    date.replace(QLatin1Char('/'), QLatin1Char('-'));
    return homeDir_ + QStringLiteral("/Logs/Tv-") + date + QStringLiteral(".txt");
}

void ConsoleWriter::logChatLine(const QString& text) {
    if (!settings_.logging) return;
    QString line = text;
    line.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    const QDateTime now = now_();
    const QString path = logFilePath(now);
    QFile file(path);
    const QByteArray bytes = toCp1252(QLatin1Char('[') + timeText(now.time()) +
                                      QStringLiteral("] ") + line + QStringLiteral("\r\n"));
    // Unbuffered, so that a failed write is known at once and what part of
    // the line reached the file is cut off again: no half line stays behind.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    const qint64 before = ok ? file.size() : 0;
    ok = ok && file.write(bytes) == bytes.size();
    const QString why = file.errorString();
    if (!ok && file.isOpen()) file.resize(before);
    if (ok) {
        logFailureShown_ = false;
        return;
    }
    // Said once, not for every line; the report itself stays out of the log.
    if (logFailureShown_) return;
    logFailureShown_ = true;
    fadeToSurface(QStringLiteral("[BOT] Cannot write the chat log ") + path + QStringLiteral(": ") +
                      why + QStringLiteral("; chat goes on without it."),
                  255, 100, 100);
}

} // namespace talvoro
