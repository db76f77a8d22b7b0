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

QVariant stamp(const QDateTime& when) {
    return when.isValid() ? QVariant(when.toUTC().toString(Qt::ISODateWithMs)) : QVariant();
}

QDateTime unstamp(const QVariant& value) {
    const QString text = value.toString();
    if (value.isNull() || text.isEmpty()) return {};
    QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(text, Qt::ISODate);
    return when.toUTC();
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

// Runs a prepared statement with its values bound in order.
bool run(QSqlQuery& query, const QString& sql, const QVariantList& values = {}) {
    if (!query.prepare(sql)) return false;
    // The driver binds a null QString as NULL; text columns keep "" instead.
    for (const QVariant& v : values)
        query.addBindValue(v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(QStringLiteral(""))
                                                                                     : v);
    return query.exec();
}

UserEntry readUser(const QSqlQuery& q) {
    UserEntry e;
    e.name = q.value(0).toString();
    e.channel = q.value(1).toString();
    e.rank = q.value(2).toInt();
    e.flags = q.value(3).toString();
    e.reason = q.value(4).toString();
    e.changedBy = q.value(5).toString();
    e.changedAt = unstamp(q.value(6));
    e.expires = unstamp(q.value(7));
    return e;
}
const QString kUserColumns =
    QStringLiteral("name, channel, rank, flags, reason, changed_by, changed_at, expires");

QVariantList userValues(const UserEntry& e) {
    return {e.name, e.channel, e.rank, e.flags, e.reason, e.changedBy, stamp(e.changedAt), stamp(e.expires)};
}

const QString kAuditColumns =
    QStringLiteral("id, at, robot, actor, action, target, reason, result, channel");
AuditRecord readAudit(const QSqlQuery& q) {
    AuditRecord r;
    r.id = q.value(0).toLongLong();
    r.at = unstamp(q.value(1));
    r.robot = q.value(2).toString();
    r.actor = q.value(3).toString();
    r.action = q.value(4).toString();
    r.target = q.value(5).toString();
    r.reason = q.value(6).toString();
    r.result = q.value(7).toString();
    r.channel = q.value(8).toString();
    return r;
}

const QString kSeenColumns =
    QStringLiteral("name, last_join, last_leave, last_line_at, last_line, channel, robot");
SeenRecord readSeen(const QSqlQuery& q) {
    SeenRecord s;
    s.name = q.value(0).toString();
    s.lastJoin = unstamp(q.value(1));
    s.lastLeave = unstamp(q.value(2));
    s.lastLineAt = unstamp(q.value(3));
    s.lastLine = q.value(4).toString();
    s.channel = q.value(5).toString();
    s.robot = q.value(6).toString();
    return s;
}

} // namespace

const QList<Migration>& sqliteMigrations() {
    static const QList<Migration> steps = {
        {1,
         {QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
          QStringLiteral("CREATE TABLE users (name TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                         "rank INTEGER NOT NULL DEFAULT 0 CHECK (rank BETWEEN 0 AND 200), "
                         "flags TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', "
                         "changed_by TEXT NOT NULL DEFAULT '', changed_at TEXT, expires TEXT, "
                         "PRIMARY KEY (name, channel))"),
          QStringLiteral("CREATE TABLE phrases (phrase TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                         "added_by TEXT NOT NULL DEFAULT '', added_at TEXT, PRIMARY KEY (phrase, channel))")}},
        {2,
         {QStringLiteral("CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at TEXT NOT NULL, "
                         "robot TEXT NOT NULL DEFAULT '', actor TEXT NOT NULL DEFAULT '', "
                         "action TEXT NOT NULL DEFAULT '', target TEXT NOT NULL DEFAULT '', "
                         "reason TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT '', "
                         "channel TEXT NOT NULL DEFAULT '')"),
          QStringLiteral("CREATE TABLE seen (name TEXT PRIMARY KEY, last_join TEXT, last_leave TEXT, "
                         "last_line_at TEXT, last_line TEXT NOT NULL DEFAULT '', "
                         "channel TEXT NOT NULL DEFAULT '', robot TEXT NOT NULL DEFAULT '')"),
          QStringLiteral("CREATE INDEX users_expires ON users (expires) WHERE expires IS NOT NULL")}},
        {3,
         {QStringLiteral("CREATE TABLE script_data (script TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
                         "changed_at TEXT, PRIMARY KEY (script, key))")}},
    };
    return steps;
}

int SqliteStore::currentVersion() { return sqliteMigrations().constLast().version; }

SqliteStore::SqliteStore(QString path, TimerFactory* timers) : SqliteStore(std::move(path), timers, Options{}) {}

SqliteStore::SqliteStore(QString path, TimerFactory* timers, Options options)
    : path_(std::move(path)), timers_(timers), options_(options),
      connection_(QStringLiteral("talvoro-keeper-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {}

SqliteStore::~SqliteStore() { close(); }

QString SqliteStore::describe() const { return QDir::toNativeSeparators(path_); }
bool SqliteStore::isOpen() const { return open_; }
int SqliteStore::schemaVersion() const { return version_; }

QString SqliteStore::fail(const QString& what, const QSqlError& error) const {
    const QString detail = sqlText(error);
    switch (sqliteCode(error)) {
    case 5: case 6:
        return QStringLiteral("%1 is locked by another program (%2)").arg(describe(), detail);
    case 11: case 26:
        return QStringLiteral("%1 is damaged (%2); it was left as it is").arg(describe(), detail);
    case 8:
        return QStringLiteral("%1 cannot be written (%2)").arg(describe(), detail);
    case 13:
        return QStringLiteral("%1: the disk is full (%2)").arg(describe(), detail);
    default:
        return QStringLiteral("%1: %2 failed (%3)").arg(describe(), what, detail);
    }
}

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
    // Migrate under the write lock, reading the version again: another
    // process may have migrated since.
    int migrated = found;
    StoreResult result = found == currentVersion() ? StoreResult{} : write([&](QSqlDatabase& d) -> StoreResult {
        QSqlQuery m(d);
        int version = 0;
        if (run(m, QStringLiteral("SELECT max(version) FROM schema_version")) && m.next())
            version = m.value(0).toInt();
        m.finish();
        if (version > currentVersion())
            return StoreResult::failure(
                QStringLiteral("%1 has schema version %2, newer than this program knows (%3); it was not changed")
                    .arg(describe())
                    .arg(version)
                    .arg(currentVersion()));
        for (const Migration& step : sqliteMigrations()) {
            if (step.version <= version) continue;
            for (const QString& sql : step.statements)
                if (!m.exec(sql))
                    return StoreResult::failure(
                        fail(QStringLiteral("migrating to schema version %1").arg(step.version), m.lastError()));
        }
        if (version < currentVersion()) {
            if (!m.exec(QStringLiteral("DELETE FROM schema_version")) ||
                !run(m, QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"), {currentVersion()}))
                return StoreResult::failure(fail(QStringLiteral("recording the schema version"), m.lastError()));
        }
        migrated = currentVersion();
        return {};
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

StoreResult SqliteStore::write(const std::function<StoreResult(QSqlDatabase&)>& work) {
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
        StoreResult result = work(db);
        QSqlQuery end(db);
        if (!result) {
            end.exec(QStringLiteral("ROLLBACK"));
            return result;
        }
        if (end.exec(QStringLiteral("COMMIT"))) return {};
        const QSqlError error = end.lastError();
        end.exec(QStringLiteral("ROLLBACK"));
        if (!isBusy(error)) return StoreResult::failure(fail(QStringLiteral("saving a change"), error));
        lastBusy = error;
    }
    return StoreResult::failure(fail(QStringLiteral("writing"), lastBusy));
}

std::optional<QList<UserEntry>> SqliteStore::users(QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT %1 FROM users ORDER BY channel, name").arg(kUserColumns))) {
        if (error) *error = fail(QStringLiteral("reading the users"), q.lastError());
        return std::nullopt;
    }
    QList<UserEntry> list;
    while (q.next()) list.append(readUser(q));
    return list;
}

StoreResult SqliteStore::putUser(const UserEntry& entry, std::optional<UserEntry>* replaced) {
    if (entry.name.isEmpty()) return StoreResult::failure(QStringLiteral("an entry needs a name"));
    if (entry.rank < 0 || entry.rank > 200)
        return StoreResult::failure(QStringLiteral("rank %1 is not between 0 and 200").arg(entry.rank));
    std::optional<UserEntry> old;
    StoreResult r = write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("SELECT %1 FROM users WHERE name = ? AND channel = ?").arg(kUserColumns),
                 {entry.name, entry.channel}))
            return StoreResult::failure(fail(QStringLiteral("reading an entry"), q.lastError()));
        if (q.next()) old = readUser(q);
        q.finish();
        if (!run(q, QStringLiteral("INSERT OR REPLACE INTO users (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(kUserColumns),
                 userValues(entry)))
            return StoreResult::failure(fail(QStringLiteral("storing an entry"), q.lastError()));
        return {};
    });
    if (r && replaced) *replaced = old;
    return r;
}

StoreResult SqliteStore::removeUser(const QString& name, const QString& channel, std::optional<UserEntry>* removed) {
    std::optional<UserEntry> old;
    StoreResult r = write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("SELECT %1 FROM users WHERE name = ? AND channel = ?").arg(kUserColumns),
                 {name, channel}))
            return StoreResult::failure(fail(QStringLiteral("reading an entry"), q.lastError()));
        if (q.next()) old = readUser(q);
        q.finish();
        if (!run(q, QStringLiteral("DELETE FROM users WHERE name = ? AND channel = ?"), {name, channel}))
            return StoreResult::failure(fail(QStringLiteral("removing an entry"), q.lastError()));
        return {};
    });
    if (r && removed) *removed = old;
    return r;
}

std::optional<QList<PhraseBan>> SqliteStore::phrases(QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT phrase, added_by, added_at, channel FROM phrases ORDER BY channel, phrase"))) {
        if (error) *error = fail(QStringLiteral("reading the phrases"), q.lastError());
        return std::nullopt;
    }
    QList<PhraseBan> list;
    while (q.next())
        list.append({q.value(0).toString(), q.value(1).toString(), unstamp(q.value(2)), q.value(3).toString()});
    return list;
}

StoreResult SqliteStore::putPhrase(const PhraseBan& phrase) {
    if (phrase.phrase.isEmpty()) return StoreResult::failure(QStringLiteral("an empty phrase"));
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("INSERT OR REPLACE INTO phrases (phrase, channel, added_by, added_at) VALUES (?, ?, ?, ?)"),
                 {phrase.phrase, phrase.channel, phrase.addedBy, stamp(phrase.addedAt)}))
            return StoreResult::failure(fail(QStringLiteral("storing a phrase"), q.lastError()));
        return {};
    });
}

StoreResult SqliteStore::removePhrase(const QString& phrase, const QString& channel) {
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("DELETE FROM phrases WHERE phrase = ? AND channel = ?"), {phrase, channel}))
            return StoreResult::failure(fail(QStringLiteral("removing a phrase"), q.lastError()));
        return {};
    });
}

StoreResult SqliteStore::appendAudit(AuditRecord& record) {
    qint64 id = 0;
    StoreResult r = write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("INSERT INTO audit (at, robot, actor, action, target, reason, result, channel) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                 {stamp(record.at.isValid() ? record.at : QDateTime::currentDateTimeUtc()), record.robot,
                  record.actor, record.action, record.target, record.reason, record.result, record.channel}))
            return StoreResult::failure(fail(QStringLiteral("recording an action"), q.lastError()));
        id = q.lastInsertId().toLongLong();
        return {};
    });
    if (r) record.id = id;
    return r;
}

StoreResult SqliteStore::setAuditResult(qint64 id, const QString& result) {
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("UPDATE audit SET result = ? WHERE id = ?"), {result, id}))
            return StoreResult::failure(fail(QStringLiteral("recording a result"), q.lastError()));
        return {};
    });
}

std::optional<QList<AuditRecord>> SqliteStore::audit(int limit, QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT %1 FROM audit ORDER BY id DESC LIMIT ?").arg(kAuditColumns),
             {std::max(0, limit)})) {
        if (error) *error = fail(QStringLiteral("reading the audit trail"), q.lastError());
        return std::nullopt;
    }
    QList<AuditRecord> list;
    while (q.next()) list.append(readAudit(q));
    return list;
}

StoreResult SqliteStore::noteSeen(const SeenRecord& record) {
    if (record.name.isEmpty()) return StoreResult::failure(QStringLiteral("a seen record needs a name"));
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        const QVariant line = record.lastLineAt.isValid() ? QVariant(record.lastLine) : QVariant();
        if (!run(q, QStringLiteral(
                        "INSERT INTO seen (name, last_join, last_leave, last_line_at, last_line, channel, robot) "
                        "VALUES (?, ?, ?, ?, coalesce(?, ''), ?, ?) ON CONFLICT (name) DO UPDATE SET "
                        "last_join = coalesce(excluded.last_join, last_join), "
                        "last_leave = coalesce(excluded.last_leave, last_leave), "
                        "last_line_at = coalesce(excluded.last_line_at, last_line_at), "
                        "last_line = CASE WHEN excluded.last_line_at IS NULL THEN last_line ELSE excluded.last_line END, "
                        "channel = CASE WHEN excluded.channel = '' THEN channel ELSE excluded.channel END, "
                        "robot = CASE WHEN excluded.robot = '' THEN robot ELSE excluded.robot END"),
                 {record.name, stamp(record.lastJoin), stamp(record.lastLeave), stamp(record.lastLineAt), line,
                  record.channel, record.robot}))
            return StoreResult::failure(fail(QStringLiteral("recording a sighting"), q.lastError()));
        return {};
    });
}

std::optional<SeenRecord> SqliteStore::seen(const QString& name, QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT %1 FROM seen WHERE name = ?").arg(kSeenColumns), {name})) {
        if (error) *error = fail(QStringLiteral("reading a sighting"), q.lastError());
        return std::nullopt;
    }
    if (!q.next()) return std::nullopt;
    return readSeen(q);
}

StoreResult SqliteStore::trimSeen(int maxRecords) {
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        if (!run(q, QStringLiteral("DELETE FROM seen WHERE name NOT IN (SELECT name FROM seen ORDER BY "
                                   "max(coalesce(last_join, ''), coalesce(last_leave, ''), coalesce(last_line_at, '')) "
                                   "DESC, name LIMIT ?)"),
                 {std::max(0, maxRecords)}))
            return StoreResult::failure(fail(QStringLiteral("trimming the sightings"), q.lastError()));
        return {};
    });
}

std::optional<Snapshot> SqliteStore::snapshot(QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    // One read transaction: the four lists from the same moment.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("BEGIN"))) {
        if (error) *error = fail(QStringLiteral("reading"), q.lastError());
        return std::nullopt;
    }
    Snapshot s;
    bool ok = true;
    QString why;
    if (auto u = users(&why)) s.users = *u; else ok = false;
    if (ok) { if (auto p = phrases(&why)) s.phrases = *p; else ok = false; }
    if (ok) {
        if (run(q, QStringLiteral("SELECT %1 FROM audit ORDER BY id").arg(kAuditColumns))) {
            while (q.next()) s.audit.append(readAudit(q));
        } else {
            ok = false;
            why = fail(QStringLiteral("reading the audit trail"), q.lastError());
        }
        q.finish();
    }
    if (ok) {
        if (run(q, QStringLiteral("SELECT %1 FROM seen ORDER BY name").arg(kSeenColumns))) {
            while (q.next()) s.seen.append(readSeen(q));
        } else {
            ok = false;
            why = fail(QStringLiteral("reading the sightings"), q.lastError());
        }
        q.finish();
    }
    if (ok) {
        if (run(q, QStringLiteral("SELECT script, key, value, changed_at FROM script_data ORDER BY script, key"))) {
            while (q.next())
                s.scriptData.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                     unstamp(q.value(3))});
        } else {
            ok = false;
            why = fail(QStringLiteral("reading the script data"), q.lastError());
        }
        q.finish();
    }
    q.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        if (error) *error = why;
        return std::nullopt;
    }
    return s;
}

StoreResult SqliteStore::restore(const Snapshot& snapshot) {
    for (const UserEntry& e : snapshot.users)
        if (e.name.isEmpty() || e.rank < 0 || e.rank > 200)
            return StoreResult::failure(QStringLiteral("entry %1: rank %2 is not between 0 and 200").arg(e.name).arg(e.rank));
    for (const ScriptDatum& d : snapshot.scriptData)
        if (const QString why = scriptDatumProblem(d.script, d.key, &d.value); !why.isEmpty())
            return StoreResult::failure(why);
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        for (const UserEntry& e : snapshot.users)
            if (!run(q, QStringLiteral("INSERT OR REPLACE INTO users (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?)").arg(kUserColumns),
                     userValues(e)))
                return StoreResult::failure(fail(QStringLiteral("storing an entry"), q.lastError()));
        for (const PhraseBan& p : snapshot.phrases)
            if (!run(q, QStringLiteral("INSERT OR REPLACE INTO phrases (phrase, channel, added_by, added_at) VALUES (?, ?, ?, ?)"),
                     {p.phrase, p.channel, p.addedBy, stamp(p.addedAt)}))
                return StoreResult::failure(fail(QStringLiteral("storing a phrase"), q.lastError()));
        // Audit rows keep their own ids here; one already present (same
        // moment, actor, action and target) is not added twice.
        for (const AuditRecord& a : snapshot.audit) {
            const QVariant at = stamp(a.at);
            if (!run(q, QStringLiteral("INSERT INTO audit (at, robot, actor, action, target, reason, result, channel) "
                                       "SELECT ?, ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM audit WHERE "
                                       "at = ? AND robot = ? AND actor = ? AND action = ? AND target = ?)"),
                     {at, a.robot, a.actor, a.action, a.target, a.reason, a.result, a.channel, at, a.robot, a.actor,
                      a.action, a.target}))
                return StoreResult::failure(fail(QStringLiteral("storing an action"), q.lastError()));
        }
        for (const SeenRecord& s : snapshot.seen)
            if (!run(q, QStringLiteral("INSERT OR IGNORE INTO seen (%1) VALUES (?, ?, ?, ?, ?, ?, ?)").arg(kSeenColumns),
                     {s.name, stamp(s.lastJoin), stamp(s.lastLeave), stamp(s.lastLineAt), s.lastLine, s.channel,
                      s.robot}))
                return StoreResult::failure(fail(QStringLiteral("storing a sighting"), q.lastError()));
        for (const ScriptDatum& d : snapshot.scriptData)
            if (!run(q, QStringLiteral("INSERT OR REPLACE INTO script_data (script, key, value, changed_at) "
                                       "VALUES (?, ?, ?, ?)"),
                     {d.script, d.key, d.value, stamp(d.changedAt)}))
                return StoreResult::failure(fail(QStringLiteral("storing script data"), q.lastError()));
        return {};
    });
}

std::optional<QList<QPair<QString, QString>>> SqliteStore::scriptData(const QString& script, QString* error) {
    if (!open_) {
        if (error) *error = QStringLiteral("%1 is not open").arg(describe());
        return std::nullopt;
    }
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    if (!run(q, QStringLiteral("SELECT key, value FROM script_data WHERE script = ? ORDER BY key"), {script})) {
        if (error) *error = fail(QStringLiteral("reading script data"), q.lastError());
        return std::nullopt;
    }
    QList<QPair<QString, QString>> list;
    while (q.next()) list.append({q.value(0).toString(), q.value(1).toString()});
    return list;
}

StoreResult SqliteStore::putScriptData(const QString& script, const QString& key,
                                       const std::optional<QString>& value) {
    if (const QString why = scriptDatumProblem(script, key, value ? &*value : nullptr); !why.isEmpty())
        return StoreResult::failure(why);
    return write([&](QSqlDatabase& db) -> StoreResult {
        QSqlQuery q(db);
        const bool ok = value ? run(q, QStringLiteral("INSERT OR REPLACE INTO script_data (script, key, value, changed_at) "
                                                      "VALUES (?, ?, ?, ?)"),
                                    {script, key, *value, stamp(QDateTime::currentDateTimeUtc())})
                              : run(q, QStringLiteral("DELETE FROM script_data WHERE script = ? AND key = ?"), {script, key});
        if (!ok) return StoreResult::failure(fail(QStringLiteral("storing script data"), q.lastError()));
        return {};
    });
}

} // namespace talvoro::store
