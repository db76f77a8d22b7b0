#include "pgjournal.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <unistd.h>

namespace talvoro::store {

bool PgJournal::append(const QJsonObject& change, QString* error) {
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path_, f.errorString());
        return false;
    }
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QByteArray line = QJsonDocument(change).toJson(QJsonDocument::Compact) + '\n';
    // A line torn by a crash must not swallow the next one.
    if (f.size() > 0) {
        QFile tail(path_);
        if (tail.open(QIODevice::ReadOnly) && tail.seek(tail.size() - 1) && tail.read(1) != "\n")
            line.prepend('\n');
    }
    if (f.write(line) != line.size() || !f.flush() || ::fsync(f.handle()) != 0) {
        if (error) *error = QStringLiteral("cannot write %1: %2").arg(path_, f.errorString());
        return false;
    }
    return true;
}

QList<QJsonObject> PgJournal::load(int* skipped) const {
    QList<QJsonObject> changes;
    if (skipped) *skipped = 0;
    if (path_.isEmpty()) return changes;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly)) return changes;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty()) continue;
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
            if (skipped) ++*skipped;
            continue;
        }
        changes << doc.object();
    }
    return changes;
}

bool PgJournal::rewrite(const QList<QJsonObject>& keep, QString* error) {
    if (path_.isEmpty()) return keep.isEmpty();
    if (keep.isEmpty()) {
        if (QFile::exists(path_) && !QFile::remove(path_)) {
            if (error) *error = QStringLiteral("cannot remove %1").arg(path_);
            return false;
        }
        return true;
    }
    QSaveFile out(path_);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error) *error = QStringLiteral("cannot rewrite %1: %2").arg(path_, out.errorString());
        return false;
    }
    for (const QJsonObject& change : keep) out.write(QJsonDocument(change).toJson(QJsonDocument::Compact) + '\n');
    if (!out.commit()) {
        if (error) *error = QStringLiteral("cannot rewrite %1: %2").arg(path_, out.errorString());
        return false;
    }
    return true;
}

bool PgJournal::isEmpty() const {
    if (path_.isEmpty()) return true;
    const QFileInfo fi(path_);
    return !fi.exists() || fi.size() == 0;
}

} // namespace talvoro::store
