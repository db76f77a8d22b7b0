// KeeperStore on an embedded SQLite file (Keeper.db) through Qt SQL, on the
// shared tables and statements (sqlstore.h).
//
// The file is opened only when it is a SQLite database we can read and
// write, of a schema version we know; an older one is migrated in one
// transaction, a newer or damaged one is refused and left as it was. WAL
// mode and a busy timeout let `talvoro --users` write while the robot runs;
// the robot notices such writes by polling PRAGMA data_version.
#pragma once

#include "keeperstore.h"
#include "sqlstore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>
#include <memory>

namespace talvoro {
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::store {

// The schema steps as this file takes them, in order, starting at version 1.
const QList<Migration>& sqliteMigrations();

// SQLite's part: moments as ISO text, the audit id as AUTOINCREMENT, a
// sighting's given fields replacing the stored ones, failures named by kind.
class SqliteDialect : public SqlDialect {
  public:
    explicit SqliteDialect(QString described = {}) : described_(std::move(described)) {}
    QString timeType() const override;
    QString auditIdColumn() const override;
    QStringList extraSteps(int version) const override;
    QStringList beforeMigrating() const override;
    QVariant toDb(const QDateTime& when) const override;
    QDateTime fromDb(const QVariant& value) const override;
    QString noteSeenSql() const override;
    QString trimSeenSql() const override;
    QString greatest() const override { return QStringLiteral("max"); }
    QString seenRecency() const override;
    QString hourOf(const QString& column) const override;
    QString explain(const QString& what, const QSqlError& error) const override;

  private:
    QString described_;
};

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

    std::optional<QList<AuditRecord>> auditQuery(const AuditQuery& query, QString* error = nullptr) override;
    std::optional<QList<SeenRecord>> seenSearch(const QString& nameOrMask, int limit,
                                                QString* error = nullptr) override;
    StoreResult addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters) override;
    std::optional<ActivityReport> activity(const ActivityQuery& query, QString* error = nullptr) override;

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
    // One write transaction around `work` (false with its reason), taken
    // again when another writer held the file.
    StoreResult write(const std::function<bool(QString*)>& work);
    // A read on the open file; false with its reason.
    bool read(const std::function<bool(QString*)>& work, QString* error);
    QString fail(const QString& what, const QSqlError& error) const;

    QString path_;
    SqliteDialect dialect_;
    SqlTables tables_;
    TimerFactory* timers_;
    Options options_;
    QString connection_;
    bool open_ = false;
    int version_ = 0;
    qint64 dataVersion_ = -1;
    std::unique_ptr<Timer> poll_;
};

} // namespace talvoro::store
