// Helpers shared by the shell tests: temporary program folders and reading
// a file's bytes.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

} // namespace talvoro::testing
