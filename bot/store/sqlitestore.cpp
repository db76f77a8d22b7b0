#include "sqlitestore.h"

#include "clock.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace talvoro::store {

namespace {

QAtomicInt connectionCounter;

const QByteArray kSqliteHeader("SQLite format 3\0", 16);

// Console lines are one line each.
QString oneLine(const QString& text) {
    return text.simplified();
}

int sqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool isBusy(const QSqlError& error) {
    const int code = sqliteCode(error);
    return code == 5 || code == 6; // SQLITE_BUSY, SQLITE_LOCKED
}

QString sqlText(const QSqlError& error) {
    QString text = error.databaseText();
    if (text.isEmpty()) text = error.driverText();
    return oneLine(text);
}

// Runs a statement with its values bound in order.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& values = {}) {
    if (!query.prepare(sql)) return false;
    for (const QVariant& v : values) query.addBindValue(v);
    return query.exec();
}

} // namespace

// ---- the dialect ----

QString SqliteDialect::timeType() const { return QStringLiteral("TEXT"); }
QString SqliteDialect::auditIdColumn() const { return QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT"); }

QStringList SqliteDialect::extraSteps(int version) const {
    if (version == 1) return {QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")};
    return {};
}

QStringList SqliteDialect::beforeMigrating() const { return extraSteps(1); }

QVariant SqliteDialect::toDb(const QDateTime& when) const {
    return when.isValid() ? QVariant(when.toUTC().toString(Qt::ISODateWithMs)) : QVariant();
}

QDateTime SqliteDialect::fromDb(const QVariant& value) const {
    const QString text = value.toString();
    if (value.isNull() || text.isEmpty()) return {};
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
    return when.toUTC();
}

// The given fields replace the stored ones; absent ones keep them.
QString SqliteDialect::noteSeenSql() const {
    return QStringLiteral(
        "INSERT INTO seen (name, last_join, last_leave, last_line_at, last_line, channel, robot) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO UPDATE SET "
        "last_join = coalesce(excluded.last_join, last_join), "
        "last_leave = coalesce(excluded.last_leave, last_leave), "
        "last_line_at = coalesce(excluded.last_line_at, last_line_at), "
        "last_line = CASE WHEN excluded.last_line_at IS NULL THEN last_line ELSE excluded.last_line END, "
        "channel = CASE WHEN excluded.channel = '' THEN channel ELSE excluded.channel END, "
        "robot = CASE WHEN excluded.robot = '' THEN robot ELSE excluded.robot END");
}

// ISO text sorts as time does.
QString SqliteDialect::trimSeenSql() const {
    return QStringLiteral("DELETE FROM seen WHERE name NOT IN (SELECT name FROM seen ORDER BY "
                          "max(coalesce(last_join, ''), coalesce(last_leave, ''), coalesce(last_line_at, '')) "
                          "DESC, name LIMIT ?)");
}

QString SqliteDialect::seenRecency() const {
    return QStringLiteral("max(coalesce(last_join, ''), coalesce(last_leave, ''), coalesce(last_line_at, ''))");
}

// Moments are ISO text: the hour is its first 13 characters.
QString SqliteDialect::hourOf(const QString& column) const {
    return QStringLiteral("substr(%1, 1, 13) || ':00:00.000Z'").arg(column);
}

QString SqliteDialect::explain(const QString& what, const QSqlError& error) const {
    const QString detail = sqlText(error);
    switch (sqliteCode(error)) {
    case 5: case 6:
        return QStringLiteral("%1 is locked by another program (%2)").arg(described_, detail);
    case 11: case 26:
        return QStringLiteral("%1 is damaged (%2); it was left as it is").arg(described_, detail);
    case 8:
        return QStringLiteral("%1 cannot be written (%2)").arg(described_, detail);
    case 13:
        return QStringLiteral("%1: the disk is full (%2)").arg(described_, detail);
    default:
        return QStringLiteral("%1: %2 failed (%3)").arg(described_, what, detail);
    }
}

const QList<Migration>& sqliteMigrations() {
    static const QList<Migration> steps = migrations(SqliteDialect());
    return steps;
}

int SqliteStore::currentVersion() { return sqliteMigrations().constLast().version; }

SqliteStore::SqliteStore(QString path, TimerFactory* timers) : SqliteStore(std::move(path), timers, Options{}) {}

SqliteStore::SqliteStore(QString path, TimerFactory* timers, Options options)
    : path_(std::move(path)), dialect_(QDir::toNativeSeparators(path_)), tables_(dialect_), timers_(timers),
      options_(options),
      connection_(QStringLiteral("talvoro-keeper-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {}

SqliteStore::~SqliteStore() { close(); }

QString SqliteStore::describe() const { return QDir::toNativeSeparators(path_); }
bool SqliteStore::isOpen() const { return open_; }
int SqliteStore::schemaVersion() const { return version_; }

QString SqliteStore::fail(const QString& what, const QSqlError& error) const { return dialect_.explain(what, error); }

StoreResult SqliteStore::open() {
    if (open_) return {};
    StoreResult result = openChecked();
    if (!result) close();
    return result;
}

StoreResult SqliteStore::openChecked() {
    // Everything that can be learnt without SQLite first: SQLite itself would
    // create a missing file and quietly open an unwritable one read-only.
    const QFileInfo file(path_);
    const QString folder = file.absolutePath();
    if (!QFileInfo(folder).isDir())
        return StoreResult::failure(QStringLiteral("%1: the folder %2 does not exist").arg(describe(), folder));
    const bool existed = file.exists();
    if (existed) {
        if (!file.isFile()) return StoreResult::failure(QStringLiteral("%1 is not a file").arg(describe()));
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly))
            return StoreResult::failure(QStringLiteral("%1 cannot be read (%2)").arg(describe(), f.errorString()));
        if (f.size() > 0 && f.read(kSqliteHeader.size()) != kSqliteHeader)
            return StoreResult::failure(
                QStringLiteral("%1 is not a SQLite database (damaged, or another program's file); it was left as it is")
                    .arg(describe()));
        if (!file.isWritable())
            return StoreResult::failure(QStringLiteral("%1 cannot be written (no write permission)").arg(describe()));
    }
    if (!QFileInfo(folder).isWritable())
        return StoreResult::failure(
            QStringLiteral("%1: the folder %2 cannot be written (the database keeps its journal there)")
                .arg(describe(), folder));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return StoreResult::failure(
            QStringLiteral("Qt's SQLite driver is not installed (Debian: libqt6sql6-sqlite)"));

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options_.busyTimeoutMs));
    if (!db.open()) return StoreResult::failure(fail(QStringLiteral("opening"), db.lastError()));

    QSqlQuery q(db);
    if (existed && file.size() > 0) {
        if (!q.exec(QStringLiteral("PRAGMA quick_check(1)")))
            return StoreResult::failure(fail(QStringLiteral("checking"), q.lastError()));
        const QString verdict = q.next() ? q.value(0).toString() : QString();
        if (verdict != QLatin1String("ok"))
            return StoreResult::failure(
                QStringLiteral("%1 is damaged (%2); it was left as it is").arg(describe(), oneLine(verdict)));
        q.finish();
    }
    int found = 0;
    if (!run(q, QStringLiteral("SELECT count(*), sum(name = 'schema_version') FROM sqlite_master WHERE type = 'table'")))
        return StoreResult::failure(fail(QStringLiteral("reading the schema"), q.lastError()));
    q.next();
    const int tables = q.value(0).toInt();
    const bool versioned = q.value(1).toInt() > 0;
    q.finish();
    if (tables > 0 && !versioned)
        return StoreResult::failure(
            QStringLiteral("%1 is not a keeper database (no schema_version table); it was left as it is").arg(describe()));
    if (versioned) {
        if (!run(q, QStringLiteral("SELECT max(version) FROM schema_version")))
            return StoreResult::failure(fail(QStringLiteral("reading the schema version"), q.lastError()));
        found = q.next() ? q.value(0).toInt() : 0;
        q.finish();
    }
    if (found > currentVersion())
        return StoreResult::failure(
            QStringLiteral("%1 has schema version %2, newer than this program knows (%3); it was not opened or changed")
                .arg(describe())
                .arg(found)
                .arg(currentVersion()));

    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")))
        return StoreResult::failure(fail(QStringLiteral("switching to WAL"), q.lastError()));
    const QString mode = q.next() ? q.value(0).toString() : QString();
    q.finish();
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return StoreResult::failure(
            QStringLiteral("%1 could not be switched to WAL mode (it stays %2)").arg(describe(), mode));
    q.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    q.finish();

    open_ = true; // write() needs it; reset by close() on failure
    tables_.attach(connection_);
    // Migrate under the write lock, reading the version again: another
    // process may have migrated since.
    int migrated = found;
    StoreResult result = found == currentVersion() ? StoreResult{} : write([&](QString* error) {
        int failedStep = 0;
        if (!tables_.migrate(&migrated, &failedStep, error)) return false;
        if (migrated > currentVersion()) {
            *error = QStringLiteral("%1 has schema version %2, newer than this program knows (%3); it was not changed")
                         .arg(describe())
                         .arg(migrated)
                         .arg(currentVersion());
            return false;
        }
        migrated = currentVersion();
        return true;
    });
    if (!result) return result;
    version_ = migrated;

    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next())
        return StoreResult::failure(fail(QStringLiteral("reading the data version"), q.lastError()));
    dataVersion_ = q.value(0).toLongLong();
    q.finish();
    if (timers_ && options_.pollMs > 0) {
        poll_ = timers_->createTimer();
        poll_->setInterval(options_.pollMs);
        poll_->setCallback([this] { pollForChanges(); });
        poll_->start();
    }
    return {};
}

void SqliteStore::close() {
    poll_.reset();
    tables_.detach();
    open_ = false;
    version_ = 0;
    if (QSqlDatabase::contains(connection_)) {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
}

void SqliteStore::pollForChanges() {
    if (!open_) return;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!q.exec(QStringLiteral("PRAGMA data_version")) || !q.next()) return;
    const qint64 now = q.value(0).toLongLong();
    q.finish();
    if (now == dataVersion_) return;
    dataVersion_ = now;
    if (changed) changed();
}

StoreResult SqliteStore::write(const std::function<bool(QString*)>& work) {
    if (!open_) return StoreResult::failure(QStringLiteral("%1 is not open").arg(describe()));
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlError lastBusy;
    for (int attempt = 0; attempt < std::max(1, options_.writeAttempts); ++attempt) {
        {
            QSqlQuery begin(db);
            // IMMEDIATE takes the write lock now (waiting up to the busy
            // timeout), so no statement inside can fail for another writer.
            if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
                if (isBusy(begin.lastError())) {
                    lastBusy = begin.lastError();
                    continue;
                }
                return StoreResult::failure(fail(QStringLiteral("starting a change"), begin.lastError()));
            }
        }
        QString why;
        const bool done = work(&why);
        QSqlQuery end(db);
        if (!done) {
            end.exec(QStringLiteral("ROLLBACK"));
            return StoreResult::failure(why);
        }
        if (end.exec(QStringLiteral("COMMIT"))) return {};
        const QSqlError error = end.lastError();
        end.exec(QStringLiteral("ROLLBACK"));
        if (!isBusy(error)) return StoreResult::failure(fail(QStringLiteral("saving a change"), error));
        lastBusy = error;
    }
    return StoreResult::failure(fail(QStringLiteral("writing"), lastBusy));
}

bool SqliteStore::read(const std::function<bool(QString*)>& work, QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return false;
    }
    QString why;
    if (work(&why)) return true;
    if (error) *error = why;
    return false;
}

std::optional<QList<UserEntry>> SqliteStore::users(QString* error) {
    QList<UserEntry> list;
    if (!read([&](QString* e) { return tables_.loadUsers(&list, e); }, error)) return std::nullopt;
    return list;
}

StoreResult SqliteStore::putUser(const UserEntry& entry, std::optional<UserEntry>* replaced) {
    if (entry.name.isEmpty()) return StoreResult::failure(QStringLiteral("an entry needs a name"));
    if (entry.rank < 0 || entry.rank > 200)
        return StoreResult::failure(QStringLiteral("rank %1 is not between 0 and 200").arg(entry.rank));
    std::optional<UserEntry> old;
    StoreResult r = write([&](QString* e) {
        return tables_.findUser(entry.name, entry.channel, &old, e) && tables_.putUser(entry, false, e);
    });
    if (r && replaced) *replaced = old;
    return r;
}

StoreResult SqliteStore::removeUser(const QString& name, const QString& channel, std::optional<UserEntry>* removed) {
    std::optional<UserEntry> old;
    StoreResult r = write([&](QString* e) {
        return tables_.findUser(name, channel, &old, e) && tables_.removeUser(name, channel, {}, e);
    });
    if (r && removed) *removed = old;
    return r;
}

std::optional<QList<PhraseBan>> SqliteStore::phrases(QString* error) {
    QList<PhraseBan> list;
    if (!read([&](QString* e) { return tables_.loadPhrases(&list, e); }, error)) return std::nullopt;
    return list;
}

StoreResult SqliteStore::putPhrase(const PhraseBan& phrase) {
    if (phrase.phrase.isEmpty()) return StoreResult::failure(QStringLiteral("an empty phrase"));
    return write([&](QString* e) { return tables_.putPhrase(phrase, e); });
}

StoreResult SqliteStore::removePhrase(const QString& phrase, const QString& channel) {
    return write([&](QString* e) { return tables_.removePhrase(phrase, channel, e); });
}

StoreResult SqliteStore::appendAudit(AuditRecord& record) {
    AuditRecord stamped = record;
    if (!stamped.at.isValid()) stamped.at = QDateTime::currentDateTimeUtc();
    qint64 id = 0;
    StoreResult r = write([&](QString* e) { return tables_.appendAudit(stamped, {}, &id, e); });
    if (r) record.id = id;
    return r;
}

StoreResult SqliteStore::setAuditResult(qint64 id, const QString& result) {
    return write([&](QString* e) { return tables_.setAuditResult(id, result, e); });
}

std::optional<QList<AuditRecord>> SqliteStore::audit(int limit, QString* error) {
    QList<AuditRecord> list;
    if (!read([&](QString* e) { return tables_.loadAudit(limit, &list, e); }, error)) return std::nullopt;
    return list;
}

StoreResult SqliteStore::noteSeen(const SeenRecord& record) {
    if (record.name.isEmpty()) return StoreResult::failure(QStringLiteral("a seen record needs a name"));
    return write([&](QString* e) { return tables_.noteSeen(record, e); });
}

std::optional<SeenRecord> SqliteStore::seen(const QString& name, QString* error) {
    std::optional<SeenRecord> found;
    if (!read([&](QString* e) { return tables_.findSeen(name, &found, e); }, error)) return std::nullopt;
    return found;
}

StoreResult SqliteStore::trimSeen(int maxRecords) {
    return write([&](QString* e) { return tables_.trimSeen(maxRecords, e); });
}

std::optional<QList<AuditRecord>> SqliteStore::auditQuery(const AuditQuery& query, QString* error) {
    QList<AuditRecord> list;
    if (!read([&](QString* e) { return tables_.queryAudit(query, &list, e); }, error)) return std::nullopt;
    return list;
}

std::optional<QList<SeenRecord>> SqliteStore::seenSearch(const QString& nameOrMask, int limit, QString* error) {
    QList<SeenRecord> list;
    if (!read([&](QString* e) { return tables_.searchSeen(nameOrMask, limit, &list, e); }, error)) return std::nullopt;
    return list;
}

StoreResult SqliteStore::addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters) {
    if (hours.isEmpty() && chatters.isEmpty()) return {};
    return write([&](QString* e) { return tables_.addActivity(hours, chatters, e); });
}

std::optional<ActivityReport> SqliteStore::activity(const ActivityQuery& query, QString* error) {
    ActivityReport report;
    if (!read([&](QString* e) { return tables_.loadActivity(query, &report, e); }, error)) return std::nullopt;
    return report;
}

std::optional<Snapshot> SqliteStore::snapshot(QString* error) {
    Snapshot s;
    const bool ok = read(
        [&](QString* e) {
            // One read transaction: every table from the same moment.
            QSqlQuery q(QSqlDatabase::database(connection_, false));
            if (!q.exec(QStringLiteral("BEGIN"))) {
                *e = fail(QStringLiteral("reading"), q.lastError());
                return false;
            }
            const bool done = tables_.loadSnapshot(&s, e);
            q.exec(QStringLiteral("COMMIT"));
            return done;
        },
        error);
    if (!ok) return std::nullopt;
    return s;
}

StoreResult SqliteStore::restore(const Snapshot& snapshot) {
    if (const QString why = SqlTables::restoreProblem(snapshot); !why.isEmpty()) return StoreResult::failure(why);
    return write([&](QString* e) { return tables_.restore(snapshot, e); });
}

std::optional<QList<QPair<QString, QString>>> SqliteStore::scriptData(const QString& script, QString* error) {
    QList<QPair<QString, QString>> list;
    if (!read([&](QString* e) { return tables_.loadScriptData(script, &list, e); }, error)) return std::nullopt;
    return list;
}

StoreResult SqliteStore::putScriptData(const QString& script, const QString& key,
                                       const std::optional<QString>& value) {
    if (const QString why = scriptDatumProblem(script, key, value ? &*value : nullptr); !why.isEmpty())
        return StoreResult::failure(why);
    return write(
        [&](QString* e) { return tables_.putScriptData(script, key, value, QDateTime::currentDateTimeUtc(), {}, e); });
}

} // namespace talvoro::store
