// KeeperStore on a PostgreSQL server shared by several robots, through Qt
// SQL's PostgreSQL driver. The tables, statements and row mapping are the
// shared ones (sqlstore.h); this part holds the connection, notifications,
// the last copy and the journal.
//
// Every write is one transaction keyed by the lists' unique keys (upserts),
// so two robots writing the same entry neither duplicate it nor fail. A
// trigger on the lists sends NOTIFY; each robot LISTENs and calls `changed`
// when another connection changed them, typically within milliseconds.
//
// When the server goes away the store keeps answering from its last copy of
// the lists, appends the robot's own writes to a journal file in the robot's
// home (fsynced), and tries to reconnect with growing pauses on the injected
// timers. Back on line it replays the journal: every change carries a unique
// id that the server records, so a replay never applies a change twice. One
// console line says "lost", one says "back".
#pragma once

#include "keeperstore.h"
#include "pgaddress.h"
#include "pgjournal.h"
#include "sqlstore.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <functional>
#include <memory>

namespace talvoro {
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::store {

// The schema steps as the server takes them: the same versions as the
// embedded store's.
using PgMigration = Migration;
const QList<PgMigration>& pgMigrations();

// The server's part of the shared tables: timestamptz, an identity column,
// the applied change ids, the NOTIFY trigger, sightings merged by recency.
class PgDialect : public SqlDialect {
  public:
    QString timeType() const override;
    QString auditIdColumn() const override;
    QStringList extraSteps(int version) const override;
    QStringList beforeMigrating() const override;
    QVariant toDb(const QDateTime& when) const override;
    QDateTime fromDb(const QVariant& value) const override;
    bool auditChangeIds() const override { return true; }
    QString noteSeenSql() const override;
    QString trimSeenSql() const override;
    bool restoreMergesSeen() const override { return true; }
    QString afterAuditIds() const override;
    QString codePointOrder() const override;
    QString greatest() const override { return QStringLiteral("GREATEST"); }
    QString seenRecency() const override;
    QString hourOf(const QString& column) const override;
    QString explain(const QString& what, const QSqlError& error) const override;
};

class PgStore : public KeeperStore {
  public:
    struct Options {
        PgAddress address;
        QString password;           // read from PasswordFile; never shown
        QString robot;              // the robot's account, put on seen and audit records
        QString journalPath;        // the local journal file, in the robot's home; "" = no
                                    // offline mode: a lost server fails the call
        int minServerVersion = 120000; // server_version_num
        int watchMs = 1000;         // how often the connection's state is looked at (locally)
        int retryFirstMs = 1000;    // first pause before reconnecting; doubles up to retryMaxMs
        int retryMaxMs = 30000;
        int connectTimeoutS = 3;    // the event loop waits at most this long for a connect
    };

    PgStore(Options options, TimerFactory* timers);
    ~PgStore() override;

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
    bool keepsFleet() const override { return true; }
    StoreResult heartbeat(const FleetRobot& self) override;
    std::optional<QList<FleetRobot>> fleet(QString* error = nullptr) override;

    std::optional<QList<QPair<QString, QString>>> scriptData(const QString& script, QString* error = nullptr) override;
    StoreResult putScriptData(const QString& script, const QString& key,
                              const std::optional<QString>& value) override;

    static int currentVersion();
    // True while connected; false while running on the last copy.
    bool isOnline() const { return online_; }
    int pendingChanges() const;
    // What the timers do, for tests: look at the connection now; try to
    // reconnect now.
    void checkConnection();
    void reconnectNow();

    // The kind of open failure: the server refused us (password, database,
    // version, schema) or could not be reached at all.
    bool lastOpenUnreachable() const { return unreachable_; }

  private:
    using Work = std::function<bool(QSqlDatabase&, QString*)>;

    StoreResult connectServer();
    bool connectInner(QString* why);
    StoreResult migrate();
    void dropConnection();
    void goOffline(const QString& why);
    void scheduleRetry();
    bool connectionLost();
    // Runs `work` in one transaction; false with `error`.
    bool inTransaction(const Work& work, QString* error);
    // A write: on line it runs `apply` (which records the change id); when the
    // server is away it journals `change` and `offline` updates the copy.
    StoreResult write(QJsonObject change, const std::function<void()>& offline);
    // Applies one change on the server; an audit append hands back its id.
    bool applyChange(const QJsonObject& change, QString* error, qint64* auditId = nullptr);
    int replayJournal(QString* error);
    void onNotification(const QString& name, int source);
    void say(const QString& line) const;
    QString newChangeId() const;
    StoreResult awayFailure(const QString& why) const;

    bool loadUsers(QList<UserEntry>* out, QString* error);
    bool loadPhrases(QList<PhraseBan>* out, QString* error);
    // A fresh list from the server while online, else the last copy.
    template <class T>
    std::optional<QList<T>> listOrCopy(QList<T>& copy, bool (PgStore::*load)(QList<T>*, QString*),
                                       QString* error);

    Options options_;
    PgDialect dialect_;
    SqlTables tables_{dialect_};
    TimerFactory* timers_;
    PgJournal journal_;
    QString connection_;
    bool open_ = false;      // open() succeeded and close() not called
    bool online_ = false;
    bool unreachable_ = false;
    int version_ = 0;
    int retryMs_ = 0;
    int connectSerial_ = 0;
    qint64 localAuditId_ = 0;
    QHash<qint64, QString> localAuditChange_; // offline audit id -> its change id
    QList<UserEntry> users_;                  // the last copy
    QList<PhraseBan> phrases_;
    QHash<QString, SeenRecord> seenLocal_;    // seen records noted while away
    QList<AuditRecord> auditLocal_;           // audit records appended while away
    // Script data as last read or written, per script: what a script reads
    // while the server is away.
    QHash<QString, QList<QPair<QString, QString>>> scriptCopy_;
    std::unique_ptr<Timer> watch_;
    std::unique_ptr<Timer> retry_;
    std::unique_ptr<QObject> listener_; // owns the notification connection
};

} // namespace talvoro::store
