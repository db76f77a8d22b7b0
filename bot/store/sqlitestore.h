// KeeperStore on an embedded SQLite file (Keeper.db) through Qt SQL.
//
// The file is opened only when it is a SQLite database we can read and
// write, of a schema version we know; an older one is migrated in one
// transaction, a newer or damaged one is refused and left as it was. WAL
// mode and a busy timeout let `talvoro --users` write while the robot runs;
// the robot notices such writes by polling PRAGMA data_version.
#pragma once

#include "keeperstore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <memory>

namespace talvoro {
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::store {

// One schema step: the statements that take a file from version-1 to version.
struct Migration {
    int version;
    QStringList statements;
};
// In order, starting at version 1.
const QList<Migration>& sqliteMigrations();

class SqliteStore : public KeeperStore {
  public:
    // The robot's thread waits at most busyTimeoutMs * writeAttempts for
    // another writer; a shell command may choose to wait longer.
    struct Options {
        int busyTimeoutMs = 1000; // how long a write waits for another writer
        int pollMs = 2000;        // how often other writers are looked for
        int writeAttempts = 2;    // a write still busy after the timeout is tried again
    };

    // timers may be null: then other writers are never noticed.
    SqliteStore(QString path, TimerFactory* timers);
    SqliteStore(QString path, TimerFactory* timers, Options options);
    ~SqliteStore() override;

    StoreResult open() override;
    void close() override;
    bool isOpen() const override;
    int schemaVersion() const override;
    QString describe() const override;

    std::optional<QList<UserEntry>> users(QString* error = nullptr) override;
    StoreResult putUser(const UserEntry& entry, std::optional<UserEntry>* replaced = nullptr) override;
    StoreResult removeUser(const QString& name, const QString& channel,
                           std::optional<UserEntry>* removed = nullptr) override;

    std::optional<QList<PhraseBan>> phrases(QString* error = nullptr) override;
    StoreResult putPhrase(const PhraseBan& phrase) override;
    StoreResult removePhrase(const QString& phrase, const QString& channel) override;

    StoreResult appendAudit(AuditRecord& record) override;
    StoreResult setAuditResult(qint64 id, const QString& result) override;
    std::optional<QList<AuditRecord>> audit(int limit, QString* error = nullptr) override;

    StoreResult noteSeen(const SeenRecord& record) override;
    std::optional<SeenRecord> seen(const QString& name, QString* error = nullptr) override;
    StoreResult trimSeen(int maxRecords) override;

    std::optional<Snapshot> snapshot(QString* error = nullptr) override;
    StoreResult restore(const Snapshot& snapshot) override;

    std::optional<QList<QPair<QString, QString>>> scriptData(const QString& script, QString* error = nullptr) override;
    StoreResult putScriptData(const QString& script, const QString& key,
                              const std::optional<QString>& value) override;

    const QString& path() const { return path_; }
    // Before open().
    void setOptions(const Options& options) { options_ = options; }
    static int currentVersion();
    // Looks for other writers now (the timer does it every pollMs).
    void pollForChanges();

  private:
    StoreResult openChecked();
    StoreResult write(const std::function<StoreResult(QSqlDatabase&)>& work);
    QString fail(const QString& what, const QSqlError& error) const;

    QString path_;
    TimerFactory* timers_;
    Options options_;
    QString connection_;
    bool open_ = false;
    int version_ = 0;
    qint64 dataVersion_ = -1;
    std::unique_ptr<Timer> poll_;
};

} // namespace talvoro::store
