#include "pgstore.h"

#include "clock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QMetaObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <algorithm>

#ifdef TALVORO_PG_LIBPQ
#include <libpq-fe.h>
#endif

namespace talvoro::store {

namespace {

const QString kChannel = QStringLiteral("talvoro_keeper");

QVariant dbTime(const QDateTime& t) {
    return t.isValid() ? QVariant(t.toUTC()) : QVariant(QMetaType::fromType<QDateTime>());
}

QDateTime fromDb(const QVariant& v) {
    if (v.isNull()) return {};
    const QDateTime t = v.toDateTime();
    return t.isValid() ? t.toUTC() : QDateTime();
}

QJsonValue jsTime(const QDateTime& t) { return t.isValid() ? QJsonValue(t.toMSecsSinceEpoch()) : QJsonValue(); }

QDateTime fromJs(const QJsonValue& v) {
    return v.isDouble() ? QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble()), Qt::UTC) : QDateTime();
}

// The server's own words without the driver's decoration, on one line.
QString serverText(const QSqlError& e) {
    QString t = e.databaseText().isEmpty() ? e.text() : e.databaseText();
    t.remove(QStringLiteral("QPSQL: "));
    t = t.simplified();
    if (t.startsWith(QLatin1String("FATAL: "))) t = t.mid(7);
    if (t.startsWith(QLatin1String("ERROR: "))) t = t.mid(7);
    return t.isEmpty() ? QStringLiteral("unknown error") : t;
}

QJsonObject userJson(const UserEntry& u) {
    return {{"name", u.name},          {"rank", u.rank},
            {"flags", u.flags},        {"reason", u.reason},
            {"changedBy", u.changedBy}, {"changedAt", jsTime(u.changedAt)},
            {"expires", jsTime(u.expires)}, {"channel", u.channel}};
}

UserEntry userFromJson(const QJsonObject& o) {
    UserEntry u;
    u.name = o.value("name").toString();
    u.rank = o.value("rank").toInt();
    u.flags = o.value("flags").toString();
    u.reason = o.value("reason").toString();
    u.changedBy = o.value("changedBy").toString();
    u.changedAt = fromJs(o.value("changedAt"));
    u.expires = fromJs(o.value("expires"));
    u.channel = o.value("channel").toString();
    return u;
}

QJsonObject auditJson(const AuditRecord& a) {
    return {{"atTime", jsTime(a.at)}, {"robot", a.robot},   {"actor", a.actor},
            {"action", a.action},     {"target", a.target}, {"reason", a.reason},
            {"result", a.result},     {"channel", a.channel}};
}

AuditRecord auditFromJson(const QJsonObject& o) {
    AuditRecord a;
    a.at = fromJs(o.value("atTime"));
    a.robot = o.value("robot").toString();
    a.actor = o.value("actor").toString();
    a.action = o.value("action").toString();
    a.target = o.value("target").toString();
    a.reason = o.value("reason").toString();
    a.result = o.value("result").toString();
    a.channel = o.value("channel").toString();
    return a;
}

QJsonObject seenJson(const SeenRecord& s) {
    return {{"name", s.name},         {"lastJoin", jsTime(s.lastJoin)},
            {"lastLeave", jsTime(s.lastLeave)}, {"lastLineAt", jsTime(s.lastLineAt)},
            {"lastLine", s.lastLine}, {"channel", s.channel}, {"robot", s.robot}};
}

SeenRecord seenFromJson(const QJsonObject& o) {
    SeenRecord s;
    s.name = o.value("name").toString();
    s.lastJoin = fromJs(o.value("lastJoin"));
    s.lastLeave = fromJs(o.value("lastLeave"));
    s.lastLineAt = fromJs(o.value("lastLineAt"));
    s.lastLine = o.value("lastLine").toString();
    s.channel = o.value("channel").toString();
    s.robot = o.value("robot").toString();
    return s;
}

QDateTime later(const QDateTime& a, const QDateTime& b) {
    if (!a.isValid()) return b;
    if (!b.isValid()) return a;
    return a < b ? b : a;
}

void mergeSeen(SeenRecord& into, const SeenRecord& s) {
    into.lastJoin = later(into.lastJoin, s.lastJoin);
    into.lastLeave = later(into.lastLeave, s.lastLeave);
    if (s.lastLineAt.isValid() && (!into.lastLineAt.isValid() || into.lastLineAt <= s.lastLineAt)) {
        into.lastLineAt = s.lastLineAt;
        into.lastLine = s.lastLine;
    }
    if (!s.channel.isEmpty()) into.channel = s.channel;
    if (!s.robot.isEmpty()) into.robot = s.robot;
}

const char* kUserColumns = "name, channel, rank, flags, reason, changed_by, changed_at, expires";

UserEntry userFromQuery(const QSqlQuery& q) {
    UserEntry u;
    u.name = q.value(0).toString();
    u.channel = q.value(1).toString();
    u.rank = q.value(2).toInt();
    u.flags = q.value(3).toString();
    u.reason = q.value(4).toString();
    u.changedBy = q.value(5).toString();
    u.changedAt = fromDb(q.value(6));
    u.expires = fromDb(q.value(7));
    return u;
}

const char* kAuditColumns = "id, at, robot, actor, action, target, reason, result, channel";

AuditRecord auditFromQuery(const QSqlQuery& q) {
    AuditRecord a;
    a.id = q.value(0).toLongLong();
    a.at = fromDb(q.value(1));
    a.robot = q.value(2).toString();
    a.actor = q.value(3).toString();
    a.action = q.value(4).toString();
    a.target = q.value(5).toString();
    a.reason = q.value(6).toString();
    a.result = q.value(7).toString();
    a.channel = q.value(8).toString();
    return a;
}

const char* kSeenColumns = "name, last_join, last_leave, last_line_at, last_line, channel, robot";

SeenRecord seenFromQuery(const QSqlQuery& q) {
    SeenRecord s;
    s.name = q.value(0).toString();
    s.lastJoin = fromDb(q.value(1));
    s.lastLeave = fromDb(q.value(2));
    s.lastLineAt = fromDb(q.value(3));
    s.lastLine = q.value(4).toString();
    s.channel = q.value(5).toString();
    s.robot = q.value(6).toString();
    return s;
}

// The driver binds a null QString as SQL NULL; the text columns hold "".
void bind(QSqlQuery& q, int index, const QVariant& v) {
    if (v.typeId() == QMetaType::QString && v.toString().isNull())
        q.bindValue(index, QStringLiteral(""));
    else
        q.bindValue(index, v);
}

bool run(QSqlQuery& q, QString* error) {
    if (q.exec()) return true;
    if (error) *error = serverText(q.lastError());
    return false;
}

bool runSql(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    if (error) *error = serverText(q.lastError());
    return false;
}

} // namespace

PgStore::PgStore(Options options, TimerFactory* timers)
    : options_(std::move(options)), timers_(timers), journal_(options_.journalPath),
      listener_(std::make_unique<QObject>()) {
    if (timers_) {
        watch_ = timers_->createTimer();
        watch_->setInterval(options_.watchMs);
        watch_->setCallback([this] { checkConnection(); });
        retry_ = timers_->createTimer();
        retry_->setCallback([this] {
            retry_->stop();
            reconnectNow();
        });
    }
}

PgStore::~PgStore() { close(); }

int PgStore::currentVersion() { return pgMigrations().isEmpty() ? 0 : pgMigrations().last().version; }

QString PgStore::describe() const { return options_.address.display(); }

bool PgStore::isOpen() const { return open_; }

int PgStore::schemaVersion() const { return version_; }

int PgStore::pendingChanges() const { return journal_.load().size(); }

void PgStore::say(const QString& line) const {
    if (notice) notice(line);
}

QString PgStore::newChangeId() const { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

StoreResult PgStore::open() {
    if (open_) return {};
    const StoreResult r = connectServer();
    if (!r) return r;
    QString error;
    if (replayJournal(&error) < 0) {
        // The server went away again at once; the journal waits for the next try.
        open_ = true;
        return {};
    }
    if (!loadUsers(&users_, &error) || !loadPhrases(&phrases_, &error)) {
        dropConnection();
        return StoreResult::failure(describe() + ": " + error);
    }
    open_ = true;
    if (watch_) watch_->start();
    return {};
}

void PgStore::close() {
    if (watch_) watch_->stop();
    if (retry_) retry_->stop();
    dropConnection();
    open_ = false;
}

StoreResult PgStore::connectServer() {
    dropConnection();
    unreachable_ = false;
    connection_ = QStringLiteral("talvoro-pg-%1-%2").arg(quintptr(this), 0, 16).arg(++connectSerial_);
    QString why;
    if (!connectInner(&why)) {
        dropConnection();
        return StoreResult::failure(describe() + ": " + why);
    }
    online_ = true;
    return {};
}

bool PgStore::connectInner(QString* why) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection_);
    if (!db.isValid()) {
        *why = QStringLiteral("the PostgreSQL driver of Qt SQL is not installed (Debian: libqt6sql6-psql)");
        return false;
    }
    const PgAddress& a = options_.address;
    if (!a.host.isEmpty()) db.setHostName(a.host);
    db.setPort(a.port);
    db.setUserName(a.user);
    db.setDatabaseName(a.database);
    if (!options_.password.isEmpty()) db.setPassword(options_.password);
    QStringList opts = a.options;
    auto hasOption = [&](const QString& key) {
        for (const QString& o : opts)
            if (o.startsWith(key + '=')) return true;
        return false;
    };
    if (!hasOption("connect_timeout")) opts << QStringLiteral("connect_timeout=%1").arg(options_.connectTimeoutS);
    if (!hasOption("application_name")) opts << QStringLiteral("application_name=talvoro");
    // Over TCP a vanished peer is noticed within seconds, not hours.
    if (!a.isSocket())
        opts << "keepalives=1" << "keepalives_idle=5" << "keepalives_interval=2" << "keepalives_count=3";
    db.setConnectOptions(opts.join(';'));
    if (!db.open()) {
        *why = serverText(db.lastError());
        // The server answered (a FATAL from it): the settings are wrong, not the network.
        unreachable_ = !db.lastError().databaseText().contains(QLatin1String("FATAL"))
                    && !why->contains(QLatin1String("password"));
        return false;
    }
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SHOW server_version_num")) || !q.next()) {
            *why = serverText(q.lastError());
            return false;
        }
        const int serverVersion = q.value(0).toInt();
        if (serverVersion < options_.minServerVersion) {
            *why = QStringLiteral("PostgreSQL %1.%2 is not supported; %3 or newer is needed")
                       .arg(serverVersion / 10000)
                       .arg(serverVersion % 10000)
                       .arg(options_.minServerVersion / 10000);
            return false;
        }
    }
    if (!runSql(db, QStringLiteral("SET TIME ZONE 'UTC'"), why)
        || !runSql(db, QStringLiteral("SET client_min_messages TO warning"), why))
        return false;
    if (const StoreResult m = migrate(); !m) {
        *why = m.error;
        return false;
    }
    QSqlDriver* driver = db.driver();
    if (!driver->subscribeToNotification(kChannel)) {
        *why = QStringLiteral("cannot listen for changes: ") + serverText(driver->lastError());
        return false;
    }
    QObject::connect(driver, &QSqlDriver::notification, listener_.get(),
                     [this](const QString& name, QSqlDriver::NotificationSource source, const QVariant&) {
                         onNotification(name, int(source));
                     });
    return true;
}

StoreResult PgStore::migrate() {
    QString error;
    int found = 0;
    const bool ok = inTransaction(
        [&](QSqlDatabase& db, QString* e) {
            // Robots starting together take turns; the second finds the work done.
            if (!runSql(db, QStringLiteral("SELECT pg_advisory_xact_lock(7312453201)"), e)) return false;
            if (!runSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)"), e))
                return false;
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) || !q.next()) {
                *e = serverText(q.lastError());
                return false;
            }
            found = q.value(0).toInt();
            q.finish();
            if (found > currentVersion()) return true; // refused below, nothing touched
            for (const PgMigration& m : pgMigrations()) {
                if (m.version <= found) continue;
                for (const QString& sql : m.statements)
                    if (!runSql(db, sql, e)) {
                        *e = QStringLiteral("migration to version %1 failed: %2").arg(m.version).arg(*e);
                        return false;
                    }
            }
            if (found == currentVersion()) return true;
            return runSql(db, QStringLiteral("DELETE FROM schema_version"), e)
                && runSql(db, QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(currentVersion()), e);
        },
        &error);
    if (!ok) return StoreResult::failure(error);
    if (found > currentVersion())
        return StoreResult::failure(QStringLiteral("the database has schema version %1, newer than this "
                                                   "Talvoro knows (%2); it was left as it is")
                                        .arg(found)
                                        .arg(currentVersion()));
    version_ = currentVersion();
    return {};
}

void PgStore::dropConnection() {
    prepared_.clear();
    online_ = false;
    if (connection_.isEmpty()) return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        if (db.isValid()) {
            QObject::disconnect(db.driver(), nullptr, listener_.get(), nullptr);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection_);
    connection_.clear();
}

bool PgStore::connectionLost() {
    if (!online_ || connection_.isEmpty()) return true;
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isOpen()) return true;
#ifdef TALVORO_PG_LIBPQ
    // The driver's socket watch already read the server's goodbye; asking
    // libpq costs no round trip.
    const QVariant h = db.driver()->handle();
    if (h.isValid() && qstrcmp(h.typeName(), "PGconn*") == 0) {
        PGconn* conn = *static_cast<PGconn* const*>(h.constData());
        if (conn && PQstatus(conn) == CONNECTION_OK) {
            // A server that closed while we were idle shows only once read.
            if (PQconsumeInput(conn) == 0) return true;
            return PQstatus(conn) != CONNECTION_OK;
        }
        return true;
    }
#endif
    QSqlQuery q(db);
    return !q.exec(QStringLiteral("SELECT 1"));
}

void PgStore::checkConnection() {
    if (!open_ || !online_) return;
    if (connectionLost()) goOffline(QStringLiteral("connection closed"));
}

void PgStore::goOffline(const QString& why) {
    const bool wasOnline = online_;
    dropConnection();
    if (options_.journalPath.isEmpty()) return; // a one-shot run reports the failure instead
    if (wasOnline)
        say(QStringLiteral("Keeper database %1 lost (%2); enforcing the last copy, keeping changes in %3")
                .arg(describe(), why, QFileInfo(journal_.path()).fileName()));
    retryMs_ = options_.retryFirstMs;
    scheduleRetry();
}

void PgStore::scheduleRetry() {
    if (!retry_) return;
    retry_->setInterval(retryMs_);
    retry_->start();
    retryMs_ = std::min(options_.retryMaxMs, retryMs_ * 2);
}

void PgStore::reconnectNow() {
    if (!open_ || online_) return;
    if (!connectServer()) {
        scheduleRetry();
        return;
    }
    QString error;
    const int sent = replayJournal(&error);
    if (sent < 0) return; // lost again during the replay; the retry is scheduled
    QList<UserEntry> users;
    QList<PhraseBan> phrases;
    if (loadUsers(&users, &error) && loadPhrases(&phrases, &error)) {
        users_ = users;
        phrases_ = phrases;
    }
    seenLocal_.clear();
    auditLocal_.clear();
    say(QStringLiteral("Keeper database %1 back; %2 change(s) sent from the journal").arg(describe()).arg(sent));
    if (watch_) watch_->start();
    // Changes made by others while we were away sent no notification to us.
    if (changed) changed();
}

bool PgStore::inTransaction(const Work& work, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.isOpen()) {
        if (error) *error = QStringLiteral("not connected");
        return false;
    }
    if (!db.transaction()) {
        if (error) *error = serverText(db.lastError());
        return false;
    }
    QString e;
    if (!work(db, &e)) {
        db.rollback();
        if (error) *error = e;
        return false;
    }
    if (!db.commit()) {
        if (error) *error = serverText(db.lastError());
        db.rollback();
        return false;
    }
    return true;
}

QSqlQuery& PgStore::prepared(const QString& sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        auto q = std::make_shared<QSqlQuery>(QSqlDatabase::database(connection_, false));
        q->prepare(sql);
        it = prepared_.insert(sql, q);
    }
    return **it;
}

void PgStore::onNotification(const QString& name, int source) {
    if (name != kChannel || source == int(QSqlDriver::SelfSource)) return;
    // Outside the driver's own handler: the keeper reloads through this
    // same connection.
    QMetaObject::invokeMethod(
        listener_.get(),
        [this] {
            if (changed) changed();
        },
        Qt::QueuedConnection);
}

// ---- writes ----

StoreResult PgStore::awayFailure(const QString& why) const {
    return StoreResult::failure(describe() + ": " + (why.isEmpty() ? QStringLiteral("the server is away") : why));
}

StoreResult PgStore::write(QJsonObject change, const std::function<void()>& offline) {
    if (!open_) return StoreResult::failure(describe() + ": not open");
    change.insert("id", newChangeId());
    change.insert("robot", options_.robot);
    change.insert("at", QDateTime::currentMSecsSinceEpoch());
    QString error;
    if (online_) {
        if (inTransaction([&](QSqlDatabase&, QString* e) { return applyChange(change, e); }, &error)) return {};
        if (!connectionLost()) return StoreResult::failure(describe() + ": " + error);
        goOffline(error);
    }
    // Away (or lost in the middle of this very write: the change id makes
    // the replay harmless if the server had it after all).
    if (options_.journalPath.isEmpty()) return awayFailure(error);
    if (!journal_.append(change, &error)) return StoreResult::failure(error);
    if (offline) offline();
    return {};
}

bool PgStore::applyChange(const QJsonObject& c, QString* error) {
    const QString op = c.value("op").toString();
    const QString id = c.value("id").toString();
    const bool replay = c.value("replay").toBool();
    const QString robot = c.value("robot").toString();
    const bool listChange = op == QLatin1String("putUser") || op == QLatin1String("removeUser")
                         || op == QLatin1String("putPhrase") || op == QLatin1String("removePhrase")
                         || op == QLatin1String("putScriptData");
    if (listChange) {
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO changes (change_id, robot) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        bind(q, 0, id);
        bind(q, 1, robot);
        if (!run(q, error)) return false;
        if (q.numRowsAffected() == 0) return true; // already applied
    }
    if (op == QLatin1String("putUser")) {
        const UserEntry u = userFromJson(c.value("entry").toObject());
        // A replayed change yields to a newer one another robot made meanwhile.
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO users AS u (name, channel, rank, flags, reason, changed_by, changed_at, expires)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name, channel) DO UPDATE SET"
            " rank = EXCLUDED.rank, flags = EXCLUDED.flags, reason = EXCLUDED.reason,"
            " changed_by = EXCLUDED.changed_by, changed_at = EXCLUDED.changed_at, expires = EXCLUDED.expires"
            " WHERE NOT ? OR u.changed_at IS NULL OR u.changed_at <= EXCLUDED.changed_at"));
        bind(q, 0, u.name);
        bind(q, 1, u.channel);
        bind(q, 2, u.rank);
        bind(q, 3, u.flags);
        bind(q, 4, u.reason);
        bind(q, 5, u.changedBy);
        bind(q, 6, dbTime(u.changedAt));
        bind(q, 7, dbTime(u.expires));
        bind(q, 8, replay);
        return run(q, error);
    }
    if (op == QLatin1String("removeUser")) {
        QSqlQuery& q = prepared(QStringLiteral(
            "DELETE FROM users WHERE name = ? AND channel = ?"
            " AND (NOT ? OR changed_at IS NULL OR changed_at <= ?)"));
        bind(q, 0, c.value("name").toString());
        bind(q, 1, c.value("channel").toString());
        bind(q, 2, replay);
        bind(q, 3, dbTime(fromJs(c.value("at"))));
        return run(q, error);
    }
    if (op == QLatin1String("putPhrase")) {
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO phrases (phrase, channel, added_by, added_at) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (phrase, channel) DO UPDATE SET added_by = EXCLUDED.added_by, added_at = EXCLUDED.added_at"));
        bind(q, 0, c.value("phrase").toString());
        bind(q, 1, c.value("channel").toString());
        bind(q, 2, c.value("addedBy").toString());
        bind(q, 3, dbTime(fromJs(c.value("addedAt"))));
        return run(q, error);
    }
    if (op == QLatin1String("removePhrase")) {
        QSqlQuery& q = prepared(QStringLiteral("DELETE FROM phrases WHERE phrase = ? AND channel = ?"));
        bind(q, 0, c.value("phrase").toString());
        bind(q, 1, c.value("channel").toString());
        return run(q, error);
    }
    if (op == QLatin1String("audit")) {
        const AuditRecord a = auditFromJson(c.value("record").toObject());
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO audit (at, robot, actor, action, target, reason, result, channel, change_id)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (change_id) DO NOTHING"));
        bind(q, 0, dbTime(a.at));
        bind(q, 1, a.robot);
        bind(q, 2, a.actor);
        bind(q, 3, a.action);
        bind(q, 4, a.target);
        bind(q, 5, a.reason);
        bind(q, 6, a.result);
        bind(q, 7, a.channel);
        bind(q, 8, id);
        return run(q, error);
    }
    if (op == QLatin1String("auditResult")) {
        const QString ofChange = c.value("ofChange").toString();
        QSqlQuery& q = prepared(ofChange.isEmpty()
                                    ? QStringLiteral("UPDATE audit SET result = ? WHERE id = ?")
                                    : QStringLiteral("UPDATE audit SET result = ? WHERE change_id = ?"));
        bind(q, 0, c.value("result").toString());
        if (ofChange.isEmpty())
            bind(q, 1, qint64(c.value("auditId").toDouble()));
        else
            bind(q, 1, ofChange);
        return run(q, error);
    }
    if (op == QLatin1String("seen")) {
        const SeenRecord s = seenFromJson(c.value("record").toObject());
        // A merge: later times win, so replaying an old record is harmless.
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO seen AS s (name, last_join, last_leave, last_line_at, last_line, channel, robot)"
            " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO UPDATE SET"
            " last_join = GREATEST(s.last_join, EXCLUDED.last_join),"
            " last_leave = GREATEST(s.last_leave, EXCLUDED.last_leave),"
            " last_line = CASE WHEN EXCLUDED.last_line_at IS NOT NULL AND (s.last_line_at IS NULL"
            "   OR s.last_line_at <= EXCLUDED.last_line_at) THEN EXCLUDED.last_line ELSE s.last_line END,"
            " last_line_at = GREATEST(s.last_line_at, EXCLUDED.last_line_at),"
            " channel = COALESCE(NULLIF(EXCLUDED.channel, ''), s.channel),"
            " robot = COALESCE(NULLIF(EXCLUDED.robot, ''), s.robot),"
            " touched = now()"));
        bind(q, 0, s.name);
        bind(q, 1, dbTime(s.lastJoin));
        bind(q, 2, dbTime(s.lastLeave));
        bind(q, 3, dbTime(s.lastLineAt));
        bind(q, 4, s.lastLine);
        bind(q, 5, s.channel);
        bind(q, 6, s.robot);
        return run(q, error);
    }
    if (op == QLatin1String("putScriptData")) {
        // A replayed change yields to a newer value set meanwhile.
        const QDateTime at = fromJs(c.value("at"));
        if (c.value("value").isNull()) {
            QSqlQuery& q = prepared(QStringLiteral(
                "DELETE FROM script_data WHERE script = ? AND key = ?"
                " AND (NOT ? OR changed_at IS NULL OR changed_at <= ?)"));
            bind(q, 0, c.value("script").toString());
            bind(q, 1, c.value("key").toString());
            bind(q, 2, replay);
            bind(q, 3, dbTime(at));
            return run(q, error);
        }
        QSqlQuery& q = prepared(QStringLiteral(
            "INSERT INTO script_data AS d (script, key, value, changed_at) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (script, key) DO UPDATE SET value = EXCLUDED.value, changed_at = EXCLUDED.changed_at"
            " WHERE NOT ? OR d.changed_at IS NULL OR d.changed_at <= EXCLUDED.changed_at"));
        bind(q, 0, c.value("script").toString());
        bind(q, 1, c.value("key").toString());
        bind(q, 2, c.value("value").toString());
        bind(q, 3, dbTime(at.isValid() ? at : QDateTime::currentDateTimeUtc()));
        bind(q, 4, replay);
        return run(q, error);
    }
    if (error) *error = QStringLiteral("unknown change %1").arg(op);
    return false;
}

int PgStore::replayJournal(QString* error) {
    int skipped = 0;
    QList<QJsonObject> changes = journal_.load(&skipped);
    if (skipped > 0)
        say(QStringLiteral("Keeper journal %1: %2 damaged line(s) skipped")
                .arg(QFileInfo(journal_.path()).fileName())
                .arg(skipped));
    int done = 0;
    for (QJsonObject c : changes) {
        c.insert("replay", true);
        QString e;
        if (!inTransaction([&](QSqlDatabase&, QString* err) { return applyChange(c, err); }, &e)) {
            if (connectionLost()) {
                journal_.rewrite(changes.mid(done), nullptr);
                if (error) *error = e;
                goOffline(e);
                return -1;
            }
            say(QStringLiteral("Keeper journal: the server refused a %1 change (%2); dropped")
                    .arg(c.value("op").toString(), e));
        }
        ++done;
    }
    if (!changes.isEmpty() || skipped > 0) journal_.rewrite({}, error);
    return done;
}

StoreResult PgStore::putUser(const UserEntry& entry, std::optional<UserEntry>* replaced) {
    std::optional<UserEntry> before;
    for (const UserEntry& u : users_)
        if (u.name == entry.name && u.channel == entry.channel) before = u;
    if (online_ && replaced) {
        // The server's row, not our copy: another robot may have changed it.
        QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM users WHERE name = ? AND channel = ?")
                                    .arg(kUserColumns));
        bind(q, 0, entry.name);
        bind(q, 1, entry.channel);
        QString e;
        if (run(q, &e)) {
            before = q.next() ? std::optional<UserEntry>(userFromQuery(q)) : std::nullopt;
            q.finish();
        }
    }
    const StoreResult r = write({{"op", "putUser"}, {"entry", userJson(entry)}}, [&] {});
    if (!r) return r;
    if (replaced) *replaced = before;
    bool found = false;
    for (UserEntry& u : users_)
        if (u.name == entry.name && u.channel == entry.channel) {
            u = entry;
            found = true;
        }
    if (!found) users_ << entry;
    return r;
}

StoreResult PgStore::removeUser(const QString& name, const QString& channel, std::optional<UserEntry>* removed) {
    std::optional<UserEntry> before;
    for (const UserEntry& u : users_)
        if (u.name == name && u.channel == channel) before = u;
    if (online_ && removed) {
        QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM users WHERE name = ? AND channel = ?")
                                    .arg(kUserColumns));
        bind(q, 0, name);
        bind(q, 1, channel);
        QString e;
        if (run(q, &e)) {
            before = q.next() ? std::optional<UserEntry>(userFromQuery(q)) : std::nullopt;
            q.finish();
        }
    }
    const StoreResult r = write({{"op", "removeUser"}, {"name", name}, {"channel", channel}}, [] {});
    if (!r) return r;
    if (removed) *removed = before;
    users_.removeIf([&](const UserEntry& u) { return u.name == name && u.channel == channel; });
    return r;
}

StoreResult PgStore::putPhrase(const PhraseBan& p) {
    const StoreResult r = write({{"op", "putPhrase"},
                                 {"phrase", p.phrase},
                                 {"channel", p.channel},
                                 {"addedBy", p.addedBy},
                                 {"addedAt", jsTime(p.addedAt)}},
                                [] {});
    if (!r) return r;
    phrases_.removeIf([&](const PhraseBan& x) { return x.phrase == p.phrase && x.channel == p.channel; });
    phrases_ << p;
    return r;
}

StoreResult PgStore::removePhrase(const QString& phrase, const QString& channel) {
    const StoreResult r = write({{"op", "removePhrase"}, {"phrase", phrase}, {"channel", channel}}, [] {});
    if (!r) return r;
    phrases_.removeIf([&](const PhraseBan& x) { return x.phrase == phrase && x.channel == channel; });
    return r;
}

StoreResult PgStore::appendAudit(AuditRecord& record) {
    if (record.robot.isEmpty()) record.robot = options_.robot;
    if (!record.at.isValid()) record.at = QDateTime::currentDateTimeUtc();
    if (!open_) return StoreResult::failure(describe() + ": not open");
    QString error;
    if (online_) {
        QJsonObject c{{"op", "audit"}, {"id", newChangeId()}, {"robot", options_.robot}, {"record", auditJson(record)}};
        qint64 id = 0;
        const bool ok = inTransaction(
            [&](QSqlDatabase&, QString* e) {
                if (!applyChange(c, e)) return false;
                QSqlQuery& q = prepared(QStringLiteral("SELECT id FROM audit WHERE change_id = ?"));
                bind(q, 0, c.value("id").toString());
                if (!run(q, e)) return false;
                if (q.next()) id = q.value(0).toLongLong();
                q.finish();
                return true;
            },
            &error);
        if (ok) {
            record.id = id;
            return {};
        }
        if (!connectionLost()) return StoreResult::failure(describe() + ": " + error);
        goOffline(error);
    }
    if (options_.journalPath.isEmpty()) return awayFailure(error);
    QJsonObject c{{"op", "audit"}, {"id", newChangeId()}, {"robot", options_.robot}, {"record", auditJson(record)}};
    if (!journal_.append(c, &error)) return StoreResult::failure(error);
    // Ids of records the server does not have yet are negative and local.
    record.id = --localAuditId_;
    localAuditChange_.insert(record.id, c.value("id").toString());
    auditLocal_.prepend(record);
    return {};
}

StoreResult PgStore::setAuditResult(qint64 id, const QString& result) {
    QJsonObject c{{"op", "auditResult"}, {"result", result}};
    if (id < 0)
        c.insert("ofChange", localAuditChange_.value(id));
    else
        c.insert("auditId", double(id));
    const StoreResult r = write(c, [&] {
        for (AuditRecord& a : auditLocal_)
            if (a.id == id) a.result = result;
    });
    return r;
}

StoreResult PgStore::noteSeen(const SeenRecord& record) {
    SeenRecord s = record;
    if (s.robot.isEmpty()) s.robot = options_.robot;
    if (!open_) return StoreResult::failure(describe() + ": not open");
    QJsonObject c{{"op", "seen"}, {"record", seenJson(s)}};
    QString error;
    if (online_) {
        if (inTransaction([&](QSqlDatabase&, QString* e) { return applyChange(c, e); }, &error)) return {};
        if (!connectionLost()) return StoreResult::failure(describe() + ": " + error);
        goOffline(error);
    }
    if (options_.journalPath.isEmpty()) return awayFailure(error);
    c.insert("id", newChangeId());
    if (!journal_.append(c, &error)) return StoreResult::failure(error);
    auto it = seenLocal_.find(s.name);
    if (it == seenLocal_.end())
        seenLocal_.insert(s.name, s);
    else
        mergeSeen(*it, s);
    return {};
}

StoreResult PgStore::trimSeen(int maxRecords) {
    if (!open_) return StoreResult::failure(describe() + ": not open");
    if (!online_) return {}; // trimmed when back
    QString error;
    if (inTransaction(
            [&](QSqlDatabase&, QString* e) {
                QSqlQuery& q = prepared(QStringLiteral(
                    "DELETE FROM seen WHERE name IN"
                    " (SELECT name FROM seen ORDER BY touched DESC, name OFFSET ?)"));
                bind(q, 0, std::max(0, maxRecords));
                return run(q, e);
            },
            &error))
        return {};
    if (connectionLost()) {
        goOffline(error);
        return {};
    }
    return StoreResult::failure(describe() + ": " + error);
}

// ---- reads ----

bool PgStore::loadUsers(QList<UserEntry>* out, QString* error) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM users ORDER BY channel, name").arg(kUserColumns));
    if (!run(q, error)) return false;
    out->clear();
    while (q.next()) *out << userFromQuery(q);
    q.finish();
    return true;
}

bool PgStore::loadPhrases(QList<PhraseBan>* out, QString* error) {
    QSqlQuery& q = prepared(
        QStringLiteral("SELECT phrase, channel, added_by, added_at FROM phrases ORDER BY channel, phrase"));
    if (!run(q, error)) return false;
    out->clear();
    while (q.next()) {
        PhraseBan p;
        p.phrase = q.value(0).toString();
        p.channel = q.value(1).toString();
        p.addedBy = q.value(2).toString();
        p.addedAt = fromDb(q.value(3));
        *out << p;
    }
    q.finish();
    return true;
}

template <class T>
std::optional<QList<T>> PgStore::listOrCopy(QList<T>& copy, bool (PgStore::*load)(QList<T>*, QString*),
                                            QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QList<T> fresh;
        QString e;
        if ((this->*load)(&fresh, &e)) {
            copy = fresh;
            return copy;
        }
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    return copy;
}

std::optional<QList<UserEntry>> PgStore::users(QString* error) {
    return listOrCopy(users_, &PgStore::loadUsers, error);
}

std::optional<QList<PhraseBan>> PgStore::phrases(QString* error) {
    return listOrCopy(phrases_, &PgStore::loadPhrases, error);
}

std::optional<QList<AuditRecord>> PgStore::audit(int limit, QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QSqlQuery& q =
            prepared(QStringLiteral("SELECT %1 FROM audit ORDER BY id DESC LIMIT ?").arg(kAuditColumns));
        bind(q, 0, std::max(0, limit));
        QString e;
        if (run(q, &e)) {
            QList<AuditRecord> out;
            while (q.next()) out << auditFromQuery(q);
            q.finish();
            return out;
        }
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    // Away: only what this robot did meanwhile.
    return auditLocal_.mid(0, std::max(0, limit));
}

std::optional<SeenRecord> PgStore::seen(const QString& name, QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM seen WHERE name = ?").arg(kSeenColumns));
        bind(q, 0, name);
        QString e;
        if (run(q, &e)) {
            std::optional<SeenRecord> out;
            if (q.next()) out = seenFromQuery(q);
            q.finish();
            return out;
        }
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    if (seenLocal_.contains(name)) return seenLocal_.value(name);
    return std::nullopt;
}

std::optional<Snapshot> PgStore::snapshot(QString* error) {
    if (!open_ || !online_) {
        if (error) *error = describe() + (open_ ? ": the server is away" : ": not open");
        return std::nullopt;
    }
    Snapshot s;
    QString e;
    const bool ok = inTransaction(
        [&](QSqlDatabase& db, QString* err) {
            // One consistent view of every table.
            if (!runSql(db, QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ"), err)) return false;
            if (!loadUsers(&s.users, err) || !loadPhrases(&s.phrases, err)) return false;
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT %1 FROM audit ORDER BY id").arg(kAuditColumns))) {
                *err = serverText(q.lastError());
                return false;
            }
            while (q.next()) s.audit << auditFromQuery(q);
            if (!q.exec(QStringLiteral("SELECT %1 FROM seen ORDER BY name").arg(kSeenColumns))) {
                *err = serverText(q.lastError());
                return false;
            }
            while (q.next()) s.seen << seenFromQuery(q);
            if (!q.exec(QStringLiteral("SELECT script, key, value, changed_at FROM script_data ORDER BY script, key"))) {
                *err = serverText(q.lastError());
                return false;
            }
            while (q.next())
                s.scriptData << ScriptDatum{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                            fromDb(q.value(3))};
            return true;
        },
        &e);
    if (!ok) {
        if (error) *error = describe() + ": " + e;
        if (connectionLost()) goOffline(e);
        return std::nullopt;
    }
    return s;
}

StoreResult PgStore::restore(const Snapshot& s) {
    if (!open_ || !online_)
        return StoreResult::failure(describe() + (open_ ? ": the server is away" : ": not open"));
    for (const ScriptDatum& d : s.scriptData)
        if (const QString why = scriptDatumProblem(d.script, d.key, &d.value); !why.isEmpty())
            return StoreResult::failure(why);
    QString e;
    const bool ok = inTransaction(
        [&](QSqlDatabase& db, QString* err) {
            for (const UserEntry& u : s.users) {
                QJsonObject c{{"op", "putUser"}, {"id", newChangeId()}, {"robot", options_.robot},
                              {"entry", userJson(u)}};
                if (!applyChange(c, err)) return false;
            }
            for (const PhraseBan& p : s.phrases) {
                QJsonObject c{{"op", "putPhrase"}, {"id", newChangeId()}, {"robot", options_.robot},
                              {"phrase", p.phrase}, {"channel", p.channel}, {"addedBy", p.addedBy},
                              {"addedAt", jsTime(p.addedAt)}};
                if (!applyChange(c, err)) return false;
            }
            // Audit rows keep their ids where free; a row already present
            // (same time, robot, actor, action, target, channel) is not doubled.
            QSqlQuery dup(db), withId(db), fresh(db);
            dup.prepare(QStringLiteral("SELECT 1 FROM audit WHERE at = ? AND robot = ? AND actor = ?"
                                       " AND action = ? AND target = ? AND channel = ?"));
            withId.prepare(QStringLiteral(
                "INSERT INTO audit (id, at, robot, actor, action, target, reason, result, channel)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING"));
            fresh.prepare(QStringLiteral(
                "INSERT INTO audit (at, robot, actor, action, target, reason, result, channel)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            for (const AuditRecord& a : s.audit) {
                const QVariantList key{dbTime(a.at), a.robot, a.actor, a.action, a.target, a.channel};
                for (int i = 0; i < key.size(); ++i) bind(dup, i, key.at(i));
                if (!run(dup, err)) return false;
                const bool present = dup.next();
                dup.finish();
                if (present) continue;
                const QVariantList row{dbTime(a.at), a.robot, a.actor, a.action, a.target, a.reason, a.result, a.channel};
                bind(withId, 0, a.id);
                for (int i = 0; i < row.size(); ++i) bind(withId, i + 1, row.at(i));
                if (!run(withId, err)) return false;
                if (withId.numRowsAffected() > 0) continue;
                for (int i = 0; i < row.size(); ++i) bind(fresh, i, row.at(i));
                if (!run(fresh, err)) return false;
            }
            if (!runSql(db, QStringLiteral("SELECT setval(pg_get_serial_sequence('audit', 'id'),"
                                           " GREATEST((SELECT max(id) FROM audit), 1))"), err))
                return false;
            for (const SeenRecord& r : s.seen) {
                QJsonObject c{{"op", "seen"}, {"record", seenJson(r)}};
                if (!applyChange(c, err)) return false;
            }
            for (const ScriptDatum& d : s.scriptData) {
                QJsonObject c{{"op", "putScriptData"}, {"id", newChangeId()}, {"robot", options_.robot},
                              {"script", d.script}, {"key", d.key}, {"value", d.value}, {"at", jsTime(d.changedAt)}};
                if (!applyChange(c, err)) return false;
            }
            return true;
        },
        &e);
    if (!ok) {
        if (connectionLost()) goOffline(e);
        return StoreResult::failure(describe() + ": " + e);
    }
    QString ignored;
    loadUsers(&users_, &ignored);
    loadPhrases(&phrases_, &ignored);
    scriptCopy_.clear();
    return {};
}

std::optional<QList<QPair<QString, QString>>> PgStore::scriptData(const QString& script, QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QSqlQuery& q = prepared(QStringLiteral("SELECT key, value FROM script_data WHERE script = ? ORDER BY key COLLATE \"C\""));
        bind(q, 0, script);
        QString e;
        if (run(q, &e)) {
            QList<QPair<QString, QString>> out;
            while (q.next()) out.append({q.value(0).toString(), q.value(1).toString()});
            q.finish();
            scriptCopy_.insert(script, out);
            return out;
        }
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    // Away: the last copy with this robot's own changes since.
    const auto it = scriptCopy_.constFind(script);
    if (it == scriptCopy_.constEnd()) {
        if (error) *error = describe() + ": the server is away and this script's data was not read before";
        return std::nullopt;
    }
    return *it;
}

StoreResult PgStore::putScriptData(const QString& script, const QString& key, const std::optional<QString>& value) {
    if (const QString why = scriptDatumProblem(script, key, value ? &*value : nullptr); !why.isEmpty())
        return StoreResult::failure(why);
    QJsonObject c{{"op", "putScriptData"}, {"script", script}, {"key", key}};
    c.insert("value", value ? QJsonValue(*value) : QJsonValue());
    const StoreResult r = write(c, [] {});
    if (!r) return r;
    auto it = scriptCopy_.find(script);
    if (it != scriptCopy_.end()) {
        it->removeIf([&](const QPair<QString, QString>& p) { return p.first == key; });
        if (value) {
            auto at = std::lower_bound(it->begin(), it->end(), key,
                                       [](const QPair<QString, QString>& p, const QString& k) { return p.first < k; });
            it->insert(at, {key, *value});
        }
    }
    return r;
}

} // namespace talvoro::store
