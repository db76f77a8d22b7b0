// The robot's own changes made while the shared database was away, kept in a
// file in the robot's home until the server has them. Each change is one JSON
// line, appended and flushed to disk (fsync) before the call returns, so a
// crash or power loss keeps it. Each carries a unique change id; the server
// records the ids it applied, so replaying a change twice does nothing.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace talvoro::store {

class PgJournal {
  public:
    explicit PgJournal(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    // Appends one change and syncs it to disk; false with the reason.
    bool append(const QJsonObject& change, QString* error);
    // Every readable change in order. A torn last line (a crash while
    // writing) is skipped and counted in `skipped`.
    QList<QJsonObject> load(int* skipped = nullptr) const;
    // Replaces the journal with `keep` (the changes the server does not have
    // yet); empty removes the file. The rewrite is atomic.
    bool rewrite(const QList<QJsonObject>& keep, QString* error);
    bool isEmpty() const;

  private:
    QString path_;
};

} // namespace talvoro::store
