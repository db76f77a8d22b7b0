#include "profile.h"

#include "codepage.h"

#include <QFile>
#include <QSaveFile>

#include <vector>

namespace talvoro {

namespace {

struct Line {
    QByteArray text; // without its line end
    QByteArray end;  // "\r\n", "\n", "\r" or "" for a last line without one
};

std::vector<Line> splitLines(const QByteArray& data) {
    std::vector<Line> lines;
    qsizetype i = 0;
    const qsizetype n = data.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && data[j] != '\n' && data[j] != '\r') ++j;
        Line line{data.mid(i, j - i), {}};
        if (j < n) {
            const qsizetype endLen = (data[j] == '\r' && j + 1 < n && data[j + 1] == '\n') ? 2 : 1;
            line.end = data.mid(j, endLen);
            j += endLen;
        }
        lines.push_back(std::move(line));
        i = j;
    }
    return lines;
}

// The section name of a header line, or nothing when the line is not one.
bool sectionName(const QByteArray& line, QString* name) {
    const QByteArray t = line.trimmed();
    if (!t.startsWith('[')) return false;
    qsizetype close = t.indexOf(']');
    if (close < 0) close = t.size();
    *name = fromCp1252(t.mid(1, close - 1)).trimmed();
    return true;
}

bool keyLine(const QByteArray& line, QString* key, QByteArray* value) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) return false;
    *key = fromCp1252(line.left(eq)).trimmed();
    if (value) *value = line.mid(eq + 1).trimmed();
    return true;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Index of the first header of the section, or -1.
int findSection(const std::vector<Line>& lines, const QString& section) {
    QString name;
    for (size_t i = 0; i < lines.size(); ++i)
        if (sectionName(lines[i].text, &name) && sameName(name, section)) return int(i);
    return -1;
}

// Index of the line the key is read from (in the first header of its
// section, as readSetting reads it), or -1.
int findKey(const std::vector<Line>& lines, const QString& section, const QString& key) {
    const int header = findSection(lines, section);
    if (header < 0) return -1;
    QString name;
    for (size_t i = size_t(header) + 1; i < lines.size(); ++i) {
        if (sectionName(lines[i].text, &name)) break;
        if (keyLine(lines[i].text, &name, nullptr) && sameName(name, key)) return int(i);
    }
    return -1;
}

// Written beside and renamed into place, so a full disk leaves the old file whole.
bool writeAll(const QString& path, const std::vector<Line>& lines, qsizetype sizeHint, QString* why) {
    QByteArray out;
    out.reserve(sizeHint + 64);
    for (const Line& l : lines) out += l.text + l.end;
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // Unbuffered: a buffered write that the disk cuts short at the final
    // flush is not noticed, and commit() would put the cut file in place.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *why = file.errorString();
        return false;
    }
    if (file.write(out) != out.size()) {
        *why = QStringLiteral("the disk took only part of it (full?)");
        file.cancelWriting();
        file.commit(); // drops the new file; the old one stays
        return false;
    }
    if (file.commit()) return true;
    *why = file.errorString();
    return false;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace

Profile::Profile(QString filePath) : path_(std::move(filePath)) {}

QString Profile::readSetting(const QString& section, const QString& key) {
    const std::vector<Line> lines = splitLines(readAll(path_));
    const int at = findKey(lines, section, key);
    if (at < 0) return {};
    QString name;
    QByteArray value;
    keyLine(lines[size_t(at)].text, &name, &value);
    const QString text = fromCp1252(value.left(kMaxValueLength));
    return text == key ? QString() : text;
}

bool Profile::rewriteValue(const QString& section, const QString& key, const QString& value) {
    const QByteArray data = readAll(path_);
    std::vector<Line> lines = splitLines(data);
    const int at = findKey(lines, section, key);
    if (at < 0) return false;
    QByteArray& text = lines[size_t(at)].text;
    // The value is what readSetting trims out of the text after the '='.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
    qsizetype from = text.indexOf('=') + 1;
    qsizetype to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    text = text.left(from) + toCp1252(flat) + text.mid(to);
    QString why;
    return written(writeAll(path_, lines, data.size(), &why), why);
}

namespace {

// Sets one key in the lines as writeSetting does; returns the bytes added.
qsizetype setInLines(std::vector<Line>& lines, const QByteArray& eol, const QString& section, const QString& key,
                     const QString& value) {
    // A line break inside a value would start new lines of the file.
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray entry = toCp1252(key) + '=' + toCp1252(flat);

    const int header = findSection(lines, section);
    if (header < 0) {
        if (!lines.empty() && lines.back().end.isEmpty()) lines.back().end = eol;
        lines.push_back({'[' + toCp1252(section) + ']', eol});
        lines.push_back({entry, eol});
    } else {
        size_t lastFilled = size_t(header);
        size_t i = size_t(header) + 1;
        bool replaced = false;
        QString name;
        for (; i < lines.size(); ++i) {
            if (sectionName(lines[i].text, &name)) break;
            if (keyLine(lines[i].text, &name, nullptr) && sameName(name, key)) {
                lines[i].text = entry;
                replaced = true;
                break;
            }
            if (!lines[i].text.trimmed().isEmpty()) lastFilled = i;
        }
        if (!replaced) {
            if (lines[lastFilled].end.isEmpty()) lines[lastFilled].end = eol;
            lines.insert(lines.begin() + qsizetype(lastFilled) + 1, Line{entry, eol});
        }
    }
    return entry.size();
}

QByteArray lineEnd(const QByteArray& data) { return (data.contains("\n") && !data.contains("\r\n")) ? "\n" : "\r\n"; }

} // namespace

void Profile::writeSetting(const QString& section, const QString& key, const QString& value) {
    const QByteArray data = readAll(path_);
    std::vector<Line> lines = splitLines(data);
    const qsizetype added = setInLines(lines, lineEnd(data), section, key, value);
    QString why;
    written(writeAll(path_, lines, data.size() + added, &why), why);
}

bool Profile::writeSettings(const QList<SettingWrite>& writes, QString* why) {
    const QByteArray data = readAll(path_);
    std::vector<Line> lines = splitLines(data);
    const QByteArray eol = lineEnd(data);
    qsizetype added = 0;
    for (const SettingWrite& w : writes) added += setInLines(lines, eol, w.section, w.key, w.value);
    QString reason;
    const bool ok = written(writeAll(path_, lines, data.size() + added, &reason), reason);
    if (!ok && why) *why = reason;
    return ok;
}

bool Profile::written(bool ok, const QString& why) {
    if (ok) {
        failureTold_ = false;
    } else if (!failureTold_) {
        failureTold_ = true;
        if (onWriteFailure) onWriteFailure(why);
    }
    return ok;
}

} // namespace talvoro
