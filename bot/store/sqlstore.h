// The keeper's tables over Qt SQL, written once for every backend: the
// migrations, the statements and the mapping between rows and the store's
// records. What differs between the databases sits in a SqlDialect: how a
// moment is stored, the audit id column, what a shared server adds (the
// applied change ids, the trigger that wakes the other robots, the recency
// of sightings), how a sighting merges, and how a failure reads. Each
// backend keeps only what is its own: SQLite's locking and polling for other
// writers, the server's connection, notifications and journal.
//
// Both of Qt's drivers take `?` placeholders (the PostgreSQL one numbers
// them), and both databases take `INSERT ... ON CONFLICT ... DO UPDATE`, so
// placeholders and upserts are written once too.
//
// SqlTables runs statements on the backend's connection and never opens or
// ends a transaction: the backend wraps each call in its own.
#pragma once

#include "keeperstore.h"

#include <QHash>
#include <QSqlError>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSqlQuery;

namespace talvoro::store {

// One schema step: the statements that take a database from version-1 to version.
struct Migration {
    int version;
    QStringList statements;
};

class SqlDialect {
  public:
    virtual ~SqlDialect() = default;

    // Column types: a moment (UTC), and the audit trail's own ascending id.
    virtual QString timeType() const = 0;
    virtual QString auditIdColumn() const = 0;
    // Statements this database adds to a schema version, after the shared ones.
    virtual QStringList extraSteps(int version) const {
        Q_UNUSED(version);
        return {};
    }
    // Run in the migration's transaction before the version is read.
    virtual QStringList beforeMigrating() const { return {}; }

    virtual QVariant toDb(const QDateTime& when) const = 0;
    virtual QDateTime fromDb(const QVariant& value) const = 0;

    // Audit rows carry the id of the change that made them, so that a
    // journal's replay lands once.
    virtual bool auditChangeIds() const { return false; }
    // Merges one sighting, bound as (name, last_join, last_leave,
    // last_line_at, last_line, channel, robot), into the stored one.
    virtual QString noteSeenSql() const = 0;
    // Keeps the `?` most recent sightings.
    virtual QString trimSeenSql() const = 0;
    // A copy's sighting merges into a stored one (true) or yields to it.
    virtual bool restoreMergesSeen() const { return false; }
    // Run after audit rows were restored with their own ids.
    virtual QString afterAuditIds() const { return {}; }
    // Appended to ORDER BY on keys so that every backend sorts by code point.
    virtual QString codePointOrder() const { return {}; }

    // The larger of two values: max(a, b) or GREATEST(a, b).
    virtual QString greatest() const = 0;
    // The latest of a sighting's three moments, for ordering.
    virtual QString seenRecency() const = 0;
    // A moment column cut to its hour, as a value fromDb reads.
    virtual QString hourOf(const QString& column) const = 0;

    // One line about a failed statement; `what` says what was being done.
    virtual QString explain(const QString& what, const QSqlError& error) const = 0;
};

// Every step in order, starting at version 1, as this database writes them.
QList<Migration> migrations(const SqlDialect& dialect);
// The version the steps lead to.
int latestSchemaVersion();

class SqlTables {
  public:
    explicit SqlTables(const SqlDialect& dialect);
    ~SqlTables();

    const SqlDialect& dialect() const { return dialect_; }
    // The Qt SQL connection the statements run on. Detach before the
    // connection is removed: prepared statements hold it.
    void attach(const QString& connection);
    void detach();

    // Brings the schema up to date: reads the version into *found and runs
    // the steps after it. A newer version than known changes nothing and
    // succeeds (the caller refuses it). *failedStep is the step that failed, or 0.
    bool migrate(int* found, int* failedStep, QString* error);

    bool loadUsers(QList<UserEntry>* out, QString* error);
    bool findUser(const QString& name, const QString& channel, std::optional<UserEntry>* out, QString* error);
    // Inserts or replaces; with yieldToNewer a stored entry changed later stays.
    bool putUser(const UserEntry& entry, bool yieldToNewer, QString* error);
    // With a valid `unlessChangedAfter` an entry changed after it stays.
    bool removeUser(const QString& name, const QString& channel, const QDateTime& unlessChangedAfter, QString* error);

    bool loadPhrases(QList<PhraseBan>* out, QString* error);
    bool putPhrase(const PhraseBan& phrase, QString* error);
    bool removePhrase(const QString& phrase, const QString& channel, QString* error);

    // Appends and hands back the id; with the dialect's change ids, a record
    // whose change id is already stored is not added again.
    bool appendAudit(const AuditRecord& record, const QString& changeId, qint64* id, QString* error);
    bool setAuditResult(qint64 id, const QString& result, QString* error);
    bool setAuditResultOfChange(const QString& changeId, const QString& result, QString* error);
    // The newest `limit`, newest first.
    bool loadAudit(int limit, QList<AuditRecord>* out, QString* error);

    // Filtered, newest first.
    bool queryAudit(const AuditQuery& query, QList<AuditRecord>* out, QString* error);

    bool noteSeen(const SeenRecord& record, QString* error);
    // One name, or every name a mask matches; the most recent first.
    bool searchSeen(const QString& nameOrMask, int limit, QList<SeenRecord>* out, QString* error);
    bool findSeen(const QString& name, std::optional<SeenRecord>* out, QString* error);
    bool trimSeen(int maxRecords, QString* error);

    // Adds the counters to the stored ones.
    bool addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters, QString* error);
    // Every part of the report; the caller holds one read transaction around it.
    bool loadActivity(const ActivityQuery& query, ActivityReport* out, QString* error);

    bool loadScriptData(const QString& script, QList<QPair<QString, QString>>* out, QString* error);
    // An empty value removes the key. With a valid `unlessChangedAfter` a
    // value changed after it stays.
    bool putScriptData(const QString& script, const QString& key, const std::optional<QString>& value,
                       const QDateTime& at, const QDateTime& unlessChangedAfter, QString* error);

    // Every table; the caller holds one read transaction around it.
    bool loadSnapshot(Snapshot* out, QString* error);
    // Adds a copy's rows: users, phrases and script data replace those with
    // the same keys; audit rows keep their ids where free and are not added
    // twice; sightings as the dialect says.
    bool restore(const Snapshot& snapshot, QString* error);
    // Why a copy cannot be restored at all, or "".
    static QString restoreProblem(const Snapshot& snapshot);

    // For a backend's own statements: one prepared statement per text,
    // kept while attached, and a run with the values bound in order.
    QSqlQuery& prepared(const QString& sql);
    bool run(QSqlQuery& q, const QVariantList& values, const QString& what, QString* error);

  private:
    QVariantList userValues(const UserEntry& e) const;
    UserEntry readUser(const QSqlQuery& q) const;
    PhraseBan readPhrase(const QSqlQuery& q) const;
    AuditRecord readAudit(const QSqlQuery& q) const;
    SeenRecord readSeen(const QSqlQuery& q) const;
    template <class T, class Read>
    bool loadAll(const QString& sql, const QVariantList& values, const QString& what, Read read, QList<T>* out,
                 QString* error);

    const SqlDialect& dialect_;
    QString connection_;
    QHash<QString, std::shared_ptr<QSqlQuery>> prepared_;
};

} // namespace talvoro::store
