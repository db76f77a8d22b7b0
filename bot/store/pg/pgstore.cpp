#include "pgstore.h"

#include "clock.h"
#include "names.h"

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

QJsonValue jsTime(const QDateTime& t) { return t.isValid() ? QJsonValue(t.toMSecsSinceEpoch()) : QJsonValue(); }

QDateTime fromJs(const QJsonValue& v) {
    return v.isDouble() ? QDateTime::fromMSecsSinceEpoch(qint64(v.toDouble()), Qt::UTC) : QDateTime();
}

QString serverText(const QSqlError& e) { return PgDialect().explain({}, e); }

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
            {"result", a.result},     {"channel", a.channel}, {"before", a.before},
            {"after", a.after}};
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
    a.before = o.value("before").toString();
    a.after = o.value("after").toString();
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
    tables_.attach(connection_);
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
    int failedStep = 0;
    if (!inTransaction([&](QSqlDatabase&, QString* e) { return tables_.migrate(&found, &failedStep, e); }, &error))
        return StoreResult::failure(failedStep > 0
                                        ? QStringLiteral("migration to version %1 failed: %2").arg(failedStep).arg(error)
                                        : error);
    if (found > currentVersion())
        return StoreResult::failure(QStringLiteral("the database has schema version %1, newer than this "
                                                   "Talvoro knows (%2); it was left as it is")
                                        .arg(found)
                                        .arg(currentVersion()));
    version_ = currentVersion();
    return {};
}

void PgStore::dropConnection() {
    tables_.detach();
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

bool PgStore::applyChange(const QJsonObject& c, QString* error, qint64* auditId) {
    const QString op = c.value("op").toString();
    const QString id = c.value("id").toString();
    const bool replay = c.value("replay").toBool();
    const QString robot = c.value("robot").toString();
    // A replayed change yields to a newer one another robot made meanwhile.
    const QDateTime at = fromJs(c.value("at"));
    const QDateTime unlessChangedAfter = replay ? at : QDateTime();
    const bool listChange = op == QLatin1String("putUser") || op == QLatin1String("removeUser")
                         || op == QLatin1String("putPhrase") || op == QLatin1String("removePhrase")
                         || op == QLatin1String("putScriptData");
    if (listChange) {
        QSqlQuery& q =
            tables_.prepared(QStringLiteral("INSERT INTO changes (change_id, robot) VALUES (?, ?) ON CONFLICT DO NOTHING"));
        if (!tables_.run(q, {id, robot}, {}, error)) return false;
        if (q.numRowsAffected() == 0) return true; // already applied
    }
    if (op == QLatin1String("putUser")) return tables_.putUser(userFromJson(c.value("entry").toObject()), replay, error);
    if (op == QLatin1String("removeUser"))
        return tables_.removeUser(c.value("name").toString(), c.value("channel").toString(), unlessChangedAfter,
                                  error);
    if (op == QLatin1String("putPhrase"))
        return tables_.putPhrase(PhraseBan{c.value("phrase").toString(), c.value("addedBy").toString(),
                                           fromJs(c.value("addedAt")), c.value("channel").toString()},
                                 error);
    if (op == QLatin1String("removePhrase"))
        return tables_.removePhrase(c.value("phrase").toString(), c.value("channel").toString(), error);
    if (op == QLatin1String("audit")) {
        qint64 ignored = 0;
        return tables_.appendAudit(auditFromJson(c.value("record").toObject()), id, auditId ? auditId : &ignored,
                                   error);
    }
    if (op == QLatin1String("auditResult")) {
        const QString ofChange = c.value("ofChange").toString();
        if (ofChange.isEmpty())
            return tables_.setAuditResult(qint64(c.value("auditId").toDouble()), c.value("result").toString(), error);
        return tables_.setAuditResultOfChange(ofChange, c.value("result").toString(), error);
    }
    if (op == QLatin1String("seen")) return tables_.noteSeen(seenFromJson(c.value("record").toObject()), error);
    if (op == QLatin1String("putScriptData")) {
        const QJsonValue value = c.value("value");
        return tables_.putScriptData(c.value("script").toString(), c.value("key").toString(),
                                     value.isString() ? std::optional<QString>(value.toString()) : std::nullopt,
                                     at.isValid() ? at : QDateTime::currentDateTimeUtc(), unlessChangedAfter, error);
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
    // The server's row, not our copy: another robot may have changed it.
    if (online_ && replaced) tables_.findUser(entry.name, entry.channel, &before, nullptr);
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
    if (online_ && removed) tables_.findUser(name, channel, &before, nullptr);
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
        const bool ok = inTransaction([&](QSqlDatabase&, QString* e) { return applyChange(c, e, &id); }, &error);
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
    if (inTransaction([&](QSqlDatabase&, QString* e) { return tables_.trimSeen(maxRecords, e); }, &error))
        return {};
    if (connectionLost()) {
        goOffline(error);
        return {};
    }
    return StoreResult::failure(describe() + ": " + error);
}

// ---- reads ----

bool PgStore::loadUsers(QList<UserEntry>* out, QString* error) { return tables_.loadUsers(out, error); }

bool PgStore::loadPhrases(QList<PhraseBan>* out, QString* error) { return tables_.loadPhrases(out, error); }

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
        QList<AuditRecord> out;
        QString e;
        if (tables_.loadAudit(limit, &out, &e)) return out;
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
        std::optional<SeenRecord> out;
        QString e;
        if (tables_.findSeen(name, &out, &e)) return out;
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    if (seenLocal_.contains(name)) return seenLocal_.value(name);
    return std::nullopt;
}

std::optional<QList<AuditRecord>> PgStore::auditQuery(const AuditQuery& query, QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QList<AuditRecord> out;
        QString e;
        if (tables_.queryAudit(query, &out, &e)) return out;
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    // Away: what this robot did meanwhile, by the same filters.
    QList<AuditRecord> out;
    auto same = [](const QString& filter, const QString& value) {
        return filter.isEmpty() || filter.compare(value, Qt::CaseInsensitive) == 0;
    };
    for (const AuditRecord& a : auditLocal_) {
        if (int(out.size()) >= query.limit) break;
        if (!same(query.actor, a.actor) || !same(query.action, a.action) || !same(query.target, a.target)) continue;
        if ((query.from.isValid() && a.at < query.from) || (query.to.isValid() && a.at >= query.to)) continue;
        if (query.beforeId != 0 && a.id >= query.beforeId) continue;
        out << a;
    }
    return out;
}

std::optional<QList<SeenRecord>> PgStore::seenSearch(const QString& nameOrMask, int limit, QString* error) {
    if (!open_) {
        if (error) *error = describe() + ": not open";
        return std::nullopt;
    }
    if (online_) {
        QList<SeenRecord> out;
        QString e;
        if (tables_.searchSeen(nameOrMask, limit, &out, &e)) return out;
        if (!connectionLost()) {
            if (error) *error = describe() + ": " + e;
            return std::nullopt;
        }
        goOffline(e);
    }
    QList<SeenRecord> out;
    for (const SeenRecord& r : std::as_const(seenLocal_))
        if (int(out.size()) < limit && (isMask(nameOrMask) ? maskMatches(nameOrMask, r.name) : r.name == nameOrMask))
            out << r;
    return out;
}

StoreResult PgStore::addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters) {
    if (!open_) return StoreResult::failure(describe() + ": not open");
    if (hours.isEmpty() && chatters.isEmpty()) return {};
    // Counters are not journaled: while the server is away the caller keeps them.
    if (!online_) return awayFailure({});
    QString error;
    if (inTransaction([&](QSqlDatabase&, QString* e) { return tables_.addActivity(hours, chatters, e); }, &error))
        return {};
    if (connectionLost()) goOffline(error);
    return StoreResult::failure(describe() + ": " + error);
}

std::optional<ActivityReport> PgStore::activity(const ActivityQuery& query, QString* error) {
    if (!open_ || !online_) {
        if (error) *error = describe() + (open_ ? ": the server is away" : ": not open");
        return std::nullopt;
    }
    ActivityReport report;
    QString e;
    if (inTransaction([&](QSqlDatabase&, QString* err) { return tables_.loadActivity(query, &report, err); }, &e))
        return report;
    if (connectionLost()) goOffline(e);
    if (error) *error = describe() + ": " + e;
    return std::nullopt;
}

StoreResult PgStore::heartbeat(const FleetRobot& self) {
    if (!open_) return StoreResult::failure(describe() + ": not open");
    if (!online_) return awayFailure({});
    QString error;
    const bool ok = inTransaction(
        [&](QSqlDatabase&, QString* e) {
            QSqlQuery& q = tables_.prepared(QStringLiteral(
                "INSERT INTO fleet (robot, account, server, channel, state, version, started_at, heartbeat)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, now()) ON CONFLICT (robot) DO UPDATE SET account = excluded.account,"
                " server = excluded.server, channel = excluded.channel, state = excluded.state,"
                " version = excluded.version, started_at = excluded.started_at, heartbeat = now()"));
            return tables_.run(q,
                               {self.robot, self.account, self.server, self.channel, self.state, self.version,
                                dialect_.toDb(self.startedAt)},
                               QStringLiteral("recording the robot in the fleet"), e);
        },
        &error);
    if (ok) return {};
    if (connectionLost()) goOffline(error);
    return StoreResult::failure(describe() + ": " + error);
}

std::optional<QList<FleetRobot>> PgStore::fleet(QString* error) {
    if (!open_ || !online_) {
        if (error) *error = describe() + (open_ ? ": the server is away" : ": not open");
        return std::nullopt;
    }
    QList<FleetRobot> out;
    QString e;
    const bool ok = inTransaction(
        [&](QSqlDatabase&, QString* err) {
            QSqlQuery& q = tables_.prepared(QStringLiteral(
                "SELECT robot, account, server, channel, state, version, started_at, heartbeat,"
                " floor(extract(epoch FROM now() - heartbeat))::bigint FROM fleet ORDER BY robot COLLATE \"C\""));
            if (!tables_.run(q, {}, QStringLiteral("reading the fleet"), err)) return false;
            while (q.next())
                out << FleetRobot{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                  q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                                  dialect_.fromDb(q.value(6)), dialect_.fromDb(q.value(7)),
                                  std::max<qint64>(0, q.value(8).toLongLong())};
            q.finish();
            return true;
        },
        &e);
    if (ok) return out;
    if (connectionLost()) goOffline(e);
    if (error) *error = describe() + ": " + e;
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
            return tables_.loadSnapshot(&s, err);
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
    if (const QString why = SqlTables::restoreProblem(s); !why.isEmpty()) return StoreResult::failure(why);
    QString e;
    if (!inTransaction([&](QSqlDatabase&, QString* err) { return tables_.restore(s, err); }, &e)) {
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
        QList<QPair<QString, QString>> out;
        QString e;
        if (tables_.loadScriptData(script, &out, &e)) {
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
