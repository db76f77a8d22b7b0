// Helpers shared by the shell tests: temporary program folders, reading a
// file's bytes and a console surface whose lines can be read back.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include "../../bot/core/consolesurface.h"

namespace talvoro::testing {

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
}

// A program folder with Logs/ and an optional Config.ini.
struct HomeDir {
    QTemporaryDir dir;
    explicit HomeDir(const QByteArray& config = {}, bool withLogs = true) {
        if (withLogs) QDir(dir.path()).mkdir(QStringLiteral("Logs"));
        if (!config.isNull()) writeBytes(configPath(), config);
    }
    QString path() const { return dir.path(); }
    QString configPath() const { return dir.path() + QStringLiteral("/Config.ini"); }
};

// Keeps each inserted piece, so lines can be read back without their times.
class TextSurface : public ConsoleSurface {
public:
    void insertAtEnd(const QString& text, Rgb) override { all += text; }
    int length() const override { return int(all.size()); }
    void removeFirst(int n) override { all.remove(0, n); }
    void clear() override { all.clear(); }
    QStringList lines() const {
        QStringList out;
        for (const QString& l : all.split("\r\n", Qt::SkipEmptyParts)) out << l.section("] ", 1);
        return out;
    }
    QString all;
};

} // namespace talvoro::testing
