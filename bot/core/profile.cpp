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

QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

} // namespace

Profile::Profile(QString filePath) : path_(std::move(filePath)) {}

QString Profile::readSetting(const QString& section, const QString& key) {
    const std::vector<Line> lines = splitLines(readAll(path_));
    const int header = findSection(lines, section);
    if (header < 0) return {};
    QString name;
    QByteArray value;
    for (size_t i = size_t(header) + 1; i < lines.size(); ++i) {
        if (sectionName(lines[i].text, &name)) break;
        if (!keyLine(lines[i].text, &name, &value) || !sameName(name, key)) continue;
        const QString text = fromCp1252(value.left(kMaxValueLength));
        return text == key ? QString() : text;
    }
    return {};
}

void Profile::writeSetting(const QString& section, const QString& key, const QString& value) {
    const QByteArray data = readAll(path_);
    std::vector<Line> lines = splitLines(data);
    const QByteArray eol = (data.contains("\n") && !data.contains("\r\n")) ? "\n" : "\r\n";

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

    QByteArray out;
    out.reserve(data.size() + entry.size() + 64);
    for (const Line& l : lines) out += l.text + l.end;

    QSaveFile file(path_);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(out);
    file.commit();
}

} // namespace talvoro
