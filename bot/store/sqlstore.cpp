#include "sqlstore.h"

#include "names.h"

#include <QSqlDatabase>
#include <QSqlQuery>

namespace talvoro::store {

namespace {

// The shared steps; %time and %id are the dialect's column types.
struct SharedStep {
    int version;
    QStringList statements;
};

const QList<SharedStep>& sharedSteps() {
    static const QList<SharedStep> steps = {
        {1,
         {
             // Who is who: one row per (name, channel); "" = every channel.
             QStringLiteral("CREATE TABLE users (name TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                            "rank INTEGER NOT NULL DEFAULT 0 CHECK (rank BETWEEN 0 AND 200), "
                            "flags TEXT NOT NULL DEFAULT '', reason TEXT NOT NULL DEFAULT '', "
                            "changed_by TEXT NOT NULL DEFAULT '', changed_at %time, expires %time, "
                            "PRIMARY KEY (name, channel))"),
             QStringLiteral("CREATE TABLE phrases (phrase TEXT NOT NULL, channel TEXT NOT NULL DEFAULT '', "
                            "added_by TEXT NOT NULL DEFAULT '', added_at %time, PRIMARY KEY (phrase, channel))"),
         }},
        {2,
         {
             QStringLiteral("CREATE TABLE audit (id %id, at %time NOT NULL, "
                            "robot TEXT NOT NULL DEFAULT '', actor TEXT NOT NULL DEFAULT '', "
                            "action TEXT NOT NULL DEFAULT '', target TEXT NOT NULL DEFAULT '', "
                            "reason TEXT NOT NULL DEFAULT '', result TEXT NOT NULL DEFAULT '', "
                            "channel TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE TABLE seen (name TEXT PRIMARY KEY, last_join %time, last_leave %time, "
                            "last_line_at %time, last_line TEXT NOT NULL DEFAULT '', "
                            "channel TEXT NOT NULL DEFAULT '', robot TEXT NOT NULL DEFAULT '')"),
             QStringLiteral("CREATE INDEX users_expires ON users (expires) WHERE expires IS NOT NULL"),
         }},
        {3,
         {
             // Each script's own keys and values, opaque text.
             QStringLiteral("CREATE TABLE script_data (script TEXT NOT NULL, key TEXT NOT NULL, "
                            "value TEXT NOT NULL, changed_at %time, PRIMARY KEY (script, key))"),
         }},
        {4,
         {
             // A change of a list or a setting keeps what it was and became.
             QStringLiteral("ALTER TABLE audit ADD COLUMN before_value TEXT NOT NULL DEFAULT ''"),
             QStringLiteral("ALTER TABLE audit ADD COLUMN after_value TEXT NOT NULL DEFAULT ''"),
             // The audit trail searched by who, what and whom, newest first, and by time.
             QStringLiteral("CREATE INDEX audit_actor ON audit (lower(actor), id)"),
             QStringLiteral("CREATE INDEX audit_action ON audit (lower(action), id)"),
             QStringLiteral("CREATE INDEX audit_target ON audit (lower(target), id)"),
             // The Activity page's count of actions by kind reads this index alone.
             QStringLiteral("CREATE INDEX audit_channel_at ON audit (lower(channel), at, action)"),
             QStringLiteral("CREATE INDEX audit_at ON audit (at)"),
             // The channel's life in counters: one row per robot, channel
             // and hour, one per chatter and day; never a row per line.
             QStringLiteral("CREATE TABLE activity (robot TEXT NOT NULL DEFAULT '', channel TEXT NOT NULL, "
                            "hour %time NOT NULL, lines INTEGER NOT NULL DEFAULT 0, "
                            "joins INTEGER NOT NULL DEFAULT 0, leaves INTEGER NOT NULL DEFAULT 0, "
                            "users_peak INTEGER NOT NULL DEFAULT 0, user_minutes BIGINT NOT NULL DEFAULT 0, "
                            "minutes INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (robot, channel, hour))"),
             QStringLiteral("CREATE TABLE activity_chatters (robot TEXT NOT NULL DEFAULT '', channel TEXT NOT NULL, "
                            "day TEXT NOT NULL, name TEXT NOT NULL, lines INTEGER NOT NULL DEFAULT 0, "
                            "PRIMARY KEY (robot, channel, day, name))"),
             // The busiest chatters of 30 days are summed from this index alone.
             QStringLiteral("CREATE INDEX activity_chatters_lines ON activity_chatters (robot, channel, day, name, lines)"),
         }},
    };
    return steps;
}

const QString kUserColumns = QStringLiteral("name, channel, rank, flags, reason, changed_by, changed_at, expires");
const QString kPhraseColumns = QStringLiteral("phrase, channel, added_by, added_at");
const QString kAuditColumns =
    QStringLiteral("id, at, robot, actor, action, target, reason, result, channel, before_value, after_value");
const QString kSeenColumns = QStringLiteral("name, last_join, last_leave, last_line_at, last_line, channel, robot");

// Replaced on conflict by every column but the key.
const QString kUserUpsert = QStringLiteral(
    "INSERT INTO users AS u (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name, channel) DO UPDATE SET "
    "rank = excluded.rank, flags = excluded.flags, reason = excluded.reason, changed_by = excluded.changed_by, "
    "changed_at = excluded.changed_at, expires = excluded.expires "
    "WHERE NOT ? OR u.changed_at IS NULL OR u.changed_at <= excluded.changed_at").arg(kUserColumns);
const QString kPhraseUpsert = QStringLiteral(
    "INSERT INTO phrases (%1) VALUES (?, ?, ?, ?) ON CONFLICT (phrase, channel) DO UPDATE SET "
    "added_by = excluded.added_by, added_at = excluded.added_at").arg(kPhraseColumns);
const QString kScriptUpsert = QStringLiteral(
    "INSERT INTO script_data AS d (script, key, value, changed_at) VALUES (?, ?, ?, ?) "
    "ON CONFLICT (script, key) DO UPDATE SET value = excluded.value, changed_at = excluded.changed_at "
    "WHERE NOT ? OR d.changed_at IS NULL OR d.changed_at <= excluded.changed_at");

} // namespace

QList<Migration> migrations(const SqlDialect& dialect) {
    QList<Migration> out;
    for (const SharedStep& step : sharedSteps()) {
        Migration m{step.version, {}};
        for (QString sql : step.statements)
            m.statements << sql.replace(QLatin1String("%time"), dialect.timeType())
                                .replace(QLatin1String("%id"), dialect.auditIdColumn());
        m.statements << dialect.extraSteps(step.version);
        out << m;
    }
    return out;
}

int latestSchemaVersion() { return sharedSteps().constLast().version; }

SqlTables::SqlTables(const SqlDialect& dialect) : dialect_(dialect) {}

SqlTables::~SqlTables() { detach(); }

void SqlTables::attach(const QString& connection) {
    detach();
    connection_ = connection;
}

void SqlTables::detach() {
    prepared_.clear();
    connection_.clear();
}

QSqlQuery& SqlTables::prepared(const QString& sql) {
    auto it = prepared_.find(sql);
    if (it == prepared_.end()) {
        auto q = std::make_shared<QSqlQuery>(QSqlDatabase::database(connection_, false));
        q->prepare(sql);
        it = prepared_.insert(sql, q);
    }
    return **it;
}

bool SqlTables::run(QSqlQuery& q, const QVariantList& values, const QString& what, QString* error) {
    // The drivers bind a null QString as NULL; the text columns hold "" instead.
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        q.bindValue(i, v.typeId() == QMetaType::QString && v.toString().isNull() ? QVariant(QStringLiteral("")) : v);
    }
    if (q.exec()) return true;
    if (error) *error = dialect_.explain(what, q.lastError());
    return false;
}

template <class T, class Read>
bool SqlTables::loadAll(const QString& sql, const QVariantList& values, const QString& what, Read read,
                        QList<T>* out, QString* error) {
    QSqlQuery& q = prepared(sql);
    if (!run(q, values, what, error)) return false;
    out->clear();
    while (q.next()) out->append(read(q));
    q.finish();
    return true;
}

// ---- the schema ----

bool SqlTables::migrate(int* found, int* failedStep, QString* error) {
    *failedStep = 0;
    QSqlQuery q(QSqlDatabase::database(connection_, false));
    for (const QString& sql : dialect_.beforeMigrating())
        if (!q.exec(sql)) {
            if (error) *error = dialect_.explain(QStringLiteral("preparing the schema"), q.lastError());
            return false;
        }
    if (!q.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version")) || !q.next()) {
        if (error) *error = dialect_.explain(QStringLiteral("reading the schema version"), q.lastError());
        return false;
    }
    *found = q.value(0).toInt();
    q.finish();
    if (*found >= latestSchemaVersion()) return true;
    for (const Migration& step : migrations(dialect_)) {
        if (step.version <= *found) continue;
        for (const QString& sql : step.statements)
            if (!q.exec(sql)) {
                *failedStep = step.version;
                if (error)
                    *error = dialect_.explain(QStringLiteral("migrating to schema version %1").arg(step.version),
                                              q.lastError());
                return false;
            }
    }
    if (!q.exec(QStringLiteral("DELETE FROM schema_version")) || !q.prepare(QStringLiteral(
            "INSERT INTO schema_version (version) VALUES (?)"))) {
        if (error) *error = dialect_.explain(QStringLiteral("recording the schema version"), q.lastError());
        return false;
    }
    q.addBindValue(latestSchemaVersion());
    if (!q.exec()) {
        if (error) *error = dialect_.explain(QStringLiteral("recording the schema version"), q.lastError());
        return false;
    }
    return true;
}

// ---- rows ----

QVariantList SqlTables::userValues(const UserEntry& e) const {
    return {e.name, e.channel, e.rank, e.flags, e.reason, e.changedBy, dialect_.toDb(e.changedAt),
            dialect_.toDb(e.expires)};
}

UserEntry SqlTables::readUser(const QSqlQuery& q) const {
    UserEntry e;
    e.name = q.value(0).toString();
    e.channel = q.value(1).toString();
    e.rank = q.value(2).toInt();
    e.flags = q.value(3).toString();
    e.reason = q.value(4).toString();
    e.changedBy = q.value(5).toString();
    e.changedAt = dialect_.fromDb(q.value(6));
    e.expires = dialect_.fromDb(q.value(7));
    return e;
}

PhraseBan SqlTables::readPhrase(const QSqlQuery& q) const {
    PhraseBan p;
    p.phrase = q.value(0).toString();
    p.channel = q.value(1).toString();
    p.addedBy = q.value(2).toString();
    p.addedAt = dialect_.fromDb(q.value(3));
    return p;
}

AuditRecord SqlTables::readAudit(const QSqlQuery& q) const {
    AuditRecord r;
    r.id = q.value(0).toLongLong();
    r.at = dialect_.fromDb(q.value(1));
    r.robot = q.value(2).toString();
    r.actor = q.value(3).toString();
    r.action = q.value(4).toString();
    r.target = q.value(5).toString();
    r.reason = q.value(6).toString();
    r.result = q.value(7).toString();
    r.channel = q.value(8).toString();
    r.before = q.value(9).toString();
    r.after = q.value(10).toString();
    return r;
}

SeenRecord SqlTables::readSeen(const QSqlQuery& q) const {
    SeenRecord s;
    s.name = q.value(0).toString();
    s.lastJoin = dialect_.fromDb(q.value(1));
    s.lastLeave = dialect_.fromDb(q.value(2));
    s.lastLineAt = dialect_.fromDb(q.value(3));
    s.lastLine = q.value(4).toString();
    s.channel = q.value(5).toString();
    s.robot = q.value(6).toString();
    return s;
}

// ---- who is who, phrases ----

bool SqlTables::loadUsers(QList<UserEntry>* out, QString* error) {
    return loadAll(QStringLiteral("SELECT %1 FROM users ORDER BY channel, name").arg(kUserColumns), {},
                   QStringLiteral("reading the users"), [this](const QSqlQuery& q) { return readUser(q); }, out,
                   error);
}

bool SqlTables::findUser(const QString& name, const QString& channel, std::optional<UserEntry>* out, QString* error) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM users WHERE name = ? AND channel = ?").arg(kUserColumns));
    if (!run(q, {name, channel}, QStringLiteral("reading an entry"), error)) return false;
    *out = q.next() ? std::optional<UserEntry>(readUser(q)) : std::nullopt;
    q.finish();
    return true;
}

bool SqlTables::putUser(const UserEntry& entry, bool yieldToNewer, QString* error) {
    return run(prepared(kUserUpsert), userValues(entry) << yieldToNewer, QStringLiteral("storing an entry"), error);
}

bool SqlTables::removeUser(const QString& name, const QString& channel, const QDateTime& unlessChangedAfter,
                           QString* error) {
    QSqlQuery& q = prepared(QStringLiteral("DELETE FROM users WHERE name = ? AND channel = ? "
                                           "AND (NOT ? OR changed_at IS NULL OR changed_at <= ?)"));
    return run(q, {name, channel, unlessChangedAfter.isValid(), dialect_.toDb(unlessChangedAfter)},
               QStringLiteral("removing an entry"), error);
}

bool SqlTables::loadPhrases(QList<PhraseBan>* out, QString* error) {
    return loadAll(QStringLiteral("SELECT %1 FROM phrases ORDER BY channel, phrase").arg(kPhraseColumns), {},
                   QStringLiteral("reading the phrases"), [this](const QSqlQuery& q) { return readPhrase(q); }, out,
                   error);
}

bool SqlTables::putPhrase(const PhraseBan& p, QString* error) {
    return run(prepared(kPhraseUpsert), {p.phrase, p.channel, p.addedBy, dialect_.toDb(p.addedAt)},
               QStringLiteral("storing a phrase"), error);
}

bool SqlTables::removePhrase(const QString& phrase, const QString& channel, QString* error) {
    return run(prepared(QStringLiteral("DELETE FROM phrases WHERE phrase = ? AND channel = ?")), {phrase, channel},
               QStringLiteral("removing a phrase"), error);
}

// ---- audit ----

bool SqlTables::appendAudit(const AuditRecord& a, const QString& changeId, qint64* id, QString* error) {
    const bool keyed = dialect_.auditChangeIds() && !changeId.isEmpty();
    QVariantList values{dialect_.toDb(a.at), a.robot, a.actor,  a.action, a.target,
                        a.reason,            a.result, a.channel, a.before, a.after};
    QString sql = QStringLiteral("INSERT INTO audit (at, robot, actor, action, target, reason, result, channel, "
                                 "before_value, after_value%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?%2)%3 RETURNING id");
    if (keyed) {
        sql = sql.arg(QStringLiteral(", change_id"), QStringLiteral(", ?"),
                      QStringLiteral(" ON CONFLICT (change_id) DO NOTHING"));
        values << changeId;
    } else {
        sql = sql.arg(QString(), QString(), QString());
    }
    QSqlQuery& q = prepared(sql);
    if (!run(q, values, QStringLiteral("recording an action"), error)) return false;
    const bool added = q.next();
    if (added) *id = q.value(0).toLongLong();
    q.finish();
    if (added || !keyed) return true;
    // Applied before (a replay): the id it got then.
    QSqlQuery& old = prepared(QStringLiteral("SELECT id FROM audit WHERE change_id = ?"));
    if (!run(old, {changeId}, QStringLiteral("recording an action"), error)) return false;
    if (old.next()) *id = old.value(0).toLongLong();
    old.finish();
    return true;
}

bool SqlTables::setAuditResult(qint64 id, const QString& result, QString* error) {
    return run(prepared(QStringLiteral("UPDATE audit SET result = ? WHERE id = ?")), {result, id},
               QStringLiteral("recording a result"), error);
}

bool SqlTables::setAuditResultOfChange(const QString& changeId, const QString& result, QString* error) {
    return run(prepared(QStringLiteral("UPDATE audit SET result = ? WHERE change_id = ?")), {result, changeId},
               QStringLiteral("recording a result"), error);
}

bool SqlTables::loadAudit(int limit, QList<AuditRecord>* out, QString* error) {
    return loadAll(QStringLiteral("SELECT %1 FROM audit ORDER BY id DESC LIMIT ?").arg(kAuditColumns),
                   {std::max(0, limit)}, QStringLiteral("reading the audit trail"),
                   [this](const QSqlQuery& q) { return readAudit(q); }, out, error);
}

bool SqlTables::queryAudit(const AuditQuery& query, QList<AuditRecord>* out, QString* error) {
    // Only bound values: the filters choose which fixed conditions join in.
    QStringList where;
    QVariantList values;
    auto exact = [&](const char* column, const QString& value) {
        if (value.isEmpty()) return;
        where << QStringLiteral("lower(%1) = lower(?)").arg(QLatin1String(column));
        values << value;
    };
    exact("actor", query.actor);
    exact("action", query.action);
    exact("target", query.target);
    if (query.from.isValid()) {
        where << QStringLiteral("at >= ?");
        values << dialect_.toDb(query.from);
    }
    if (query.to.isValid()) {
        where << QStringLiteral("at < ?");
        values << dialect_.toDb(query.to);
    }
    if (query.beforeId > 0) {
        where << QStringLiteral("id < ?");
        values << query.beforeId;
    }
    values << std::clamp(query.limit, 0, 10000);
    const QString sql = QStringLiteral("SELECT %1 FROM audit%2 ORDER BY id DESC LIMIT ?")
                            .arg(kAuditColumns, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") +
                                                                                  where.join(QStringLiteral(" AND ")));
    return loadAll(sql, values, QStringLiteral("searching the audit trail"),
                   [this](const QSqlQuery& q) { return readAudit(q); }, out, error);
}

// ---- seen ----

bool SqlTables::noteSeen(const SeenRecord& s, QString* error) {
    // A line without its moment is no line.
    const QString line = s.lastLineAt.isValid() ? s.lastLine : QStringLiteral("");
    return run(prepared(dialect_.noteSeenSql()),
               {s.name, dialect_.toDb(s.lastJoin), dialect_.toDb(s.lastLeave), dialect_.toDb(s.lastLineAt), line,
                s.channel, s.robot},
               QStringLiteral("recording a sighting"), error);
}

bool SqlTables::findSeen(const QString& name, std::optional<SeenRecord>* out, QString* error) {
    QSqlQuery& q = prepared(QStringLiteral("SELECT %1 FROM seen WHERE name = ?").arg(kSeenColumns));
    if (!run(q, {name}, QStringLiteral("reading a sighting"), error)) return false;
    *out = q.next() ? std::optional<SeenRecord>(readSeen(q)) : std::nullopt;
    q.finish();
    return true;
}

bool SqlTables::searchSeen(const QString& nameOrMask, int limit, QList<SeenRecord>* out, QString* error) {
    const int most = std::clamp(limit, 0, 1000);
    if (!isMask(nameOrMask))
        return loadAll(QStringLiteral("SELECT %1 FROM seen WHERE name = ?").arg(kSeenColumns), {nameOrMask},
                       QStringLiteral("reading a sighting"), [this](const QSqlQuery& q) { return readSeen(q); }, out,
                       error);
    // The mask as a LIKE pattern: * any run, ? one character, the rest literal.
    QString like;
    for (const QChar c : nameOrMask) {
        if (c == QLatin1Char('*')) like += QLatin1Char('%');
        else if (c == QLatin1Char('?')) like += QLatin1Char('_');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\')) like += QLatin1Char('\\') + c;
        else like += c;
    }
    QList<SeenRecord> found;
    if (!loadAll(QStringLiteral("SELECT %1 FROM seen WHERE name LIKE ? ESCAPE '\\' ORDER BY %2 DESC, name LIMIT ?")
                     .arg(kSeenColumns, dialect_.seenRecency()),
                 {like, most}, QStringLiteral("searching the sightings"),
                 [this](const QSqlQuery& q) { return readSeen(q); }, &found, error))
        return false;
    // The keeper's own rule decides; LIKE only narrowed the rows.
    out->clear();
    for (const SeenRecord& r : found)
        if (maskMatches(nameOrMask, r.name)) out->append(r);
    return true;
}

bool SqlTables::trimSeen(int maxRecords, QString* error) {
    return run(prepared(dialect_.trimSeenSql()), {std::max(0, maxRecords)}, QStringLiteral("trimming the sightings"),
               error);
}

// ---- activity ----

bool SqlTables::addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters, QString* error) {
    QSqlQuery& hour = prepared(
        QStringLiteral("INSERT INTO activity AS a (robot, channel, hour, lines, joins, leaves, users_peak, "
                       "user_minutes, minutes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (robot, channel, hour) DO UPDATE SET lines = a.lines + excluded.lines, "
                       "joins = a.joins + excluded.joins, leaves = a.leaves + excluded.leaves, "
                       "users_peak = %1(a.users_peak, excluded.users_peak), "
                       "user_minutes = a.user_minutes + excluded.user_minutes, minutes = a.minutes + excluded.minutes")
            .arg(dialect_.greatest()));
    const QString storing = QStringLiteral("counting the channel's activity");
    for (const ActivityHour& h : hours)
        if (!run(hour,
                 {h.robot, h.channel, dialect_.toDb(h.hour), h.lines, h.joins, h.leaves, h.usersPeak, h.userMinutes,
                  h.minutes},
                 storing, error))
            return false;
    QSqlQuery& chatter = prepared(QStringLiteral(
        "INSERT INTO activity_chatters AS c (robot, channel, day, name, lines) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (robot, channel, day, name) DO UPDATE SET lines = c.lines + excluded.lines"));
    for (const ChatterDay& c : chatters)
        if (!run(chatter, {c.robot, c.channel, c.day.toString(Qt::ISODate), c.name, c.lines}, storing, error))
            return false;
    return true;
}

bool SqlTables::loadActivity(const ActivityQuery& query, ActivityReport* out, QString* error) {
    const QString reading = QStringLiteral("reading the channel's activity");
    out->channel = query.channel;
    if (out->channel.isEmpty()) {
        QSqlQuery& last =
            prepared(QStringLiteral("SELECT channel FROM activity WHERE robot = ? ORDER BY hour DESC LIMIT 1"));
        if (!run(last, {query.robot}, reading, error)) return false;
        if (last.next()) out->channel = last.value(0).toString();
        last.finish();
    }
    if (!loadAll(QStringLiteral("SELECT robot, channel, hour, lines, joins, leaves, users_peak, user_minutes, minutes "
                                "FROM activity WHERE robot = ? AND channel = ? AND hour >= ? AND hour < ? "
                                "ORDER BY hour"),
                 {query.robot, out->channel, dialect_.toDb(query.from), dialect_.toDb(query.to)}, reading,
                 [this](const QSqlQuery& q) {
                     return ActivityHour{q.value(0).toString(), q.value(1).toString(), dialect_.fromDb(q.value(2)),
                                         q.value(3).toInt(),    q.value(4).toInt(),    q.value(5).toInt(),
                                         q.value(6).toInt(),    q.value(7).toLongLong(), q.value(8).toInt()};
                 },
                 &out->hours, error))
        return false;
    const QString busiest = QStringLiteral(
        "SELECT name, sum(lines) AS said FROM activity_chatters WHERE robot = ? AND channel = ? AND day >= ? "
        "AND day <= ? GROUP BY name ORDER BY said DESC, name LIMIT ?");
    auto pair = [](const QSqlQuery& q) { return QPair<QString, qint64>(q.value(0).toString(), q.value(1).toLongLong()); };
    const int most = std::clamp(query.chatters, 0, 100);
    if (!loadAll(busiest, {query.robot, out->channel, query.today.toString(Qt::ISODate),
                           query.today.toString(Qt::ISODate), most},
                 reading, pair, &out->chattersToday, error))
        return false;
    if (!loadAll(busiest, {query.robot, out->channel, query.firstDay.toString(Qt::ISODate),
                           query.today.toString(Qt::ISODate), most},
                 reading, pair, &out->chattersSpan, error))
        return false;
    const QString hourOfAt = dialect_.hourOf(QStringLiteral("at"));
    return loadAll(QStringLiteral("SELECT %1 AS h, action, count(*) FROM audit WHERE lower(channel) = ? AND at >= ? "
                                  "AND at < ? GROUP BY h, action ORDER BY h, action")
                       .arg(hourOfAt),
                   {out->channel, dialect_.toDb(query.from), dialect_.toDb(query.to)}, reading,
                   [this](const QSqlQuery& q) {
                       return ActionCount{dialect_.fromDb(q.value(0)), q.value(1).toString(), q.value(2).toInt()};
                   },
                   &out->actions, error);
}

// ---- script data ----

bool SqlTables::loadScriptData(const QString& script, QList<QPair<QString, QString>>* out, QString* error) {
    return loadAll(QStringLiteral("SELECT key, value FROM script_data WHERE script = ? ORDER BY key%1")
                       .arg(dialect_.codePointOrder()),
                   {script}, QStringLiteral("reading script data"),
                   [](const QSqlQuery& q) { return QPair<QString, QString>(q.value(0).toString(), q.value(1).toString()); },
                   out, error);
}

bool SqlTables::putScriptData(const QString& script, const QString& key, const std::optional<QString>& value,
                              const QDateTime& at, const QDateTime& unlessChangedAfter, QString* error) {
    const bool guarded = unlessChangedAfter.isValid();
    if (!value)
        return run(prepared(QStringLiteral("DELETE FROM script_data WHERE script = ? AND key = ? "
                                           "AND (NOT ? OR changed_at IS NULL OR changed_at <= ?)")),
                   {script, key, guarded, dialect_.toDb(unlessChangedAfter)}, QStringLiteral("removing script data"),
                   error);
    return run(prepared(kScriptUpsert), {script, key, *value, dialect_.toDb(at), guarded},
               QStringLiteral("storing script data"), error);
}

// ---- whole copies ----

bool SqlTables::loadSnapshot(Snapshot* s, QString* error) {
    return loadUsers(&s->users, error) && loadPhrases(&s->phrases, error) &&
           loadAll(QStringLiteral("SELECT %1 FROM audit ORDER BY id").arg(kAuditColumns), {},
                   QStringLiteral("reading the audit trail"), [this](const QSqlQuery& q) { return readAudit(q); },
                   &s->audit, error) &&
           loadAll(QStringLiteral("SELECT %1 FROM seen ORDER BY name").arg(kSeenColumns), {},
                   QStringLiteral("reading the sightings"), [this](const QSqlQuery& q) { return readSeen(q); },
                   &s->seen, error) &&
           loadAll(QStringLiteral("SELECT script, key, value, changed_at FROM script_data ORDER BY script%1, key%1")
                       .arg(dialect_.codePointOrder()),
                   {}, QStringLiteral("reading script data"),
                   [this](const QSqlQuery& q) {
                       return ScriptDatum{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                          dialect_.fromDb(q.value(3))};
                   },
                   &s->scriptData, error);
}

QString SqlTables::restoreProblem(const Snapshot& snapshot) {
    for (const UserEntry& e : snapshot.users)
        if (e.name.isEmpty() || e.rank < 0 || e.rank > 200)
            return QStringLiteral("entry %1: rank %2 is not between 0 and 200").arg(e.name).arg(e.rank);
    for (const ScriptDatum& d : snapshot.scriptData)
        if (const QString why = scriptDatumProblem(d.script, d.key, &d.value); !why.isEmpty()) return why;
    return {};
}

bool SqlTables::restore(const Snapshot& s, QString* error) {
    for (const UserEntry& e : s.users)
        if (!putUser(e, false, error)) return false;
    for (const PhraseBan& p : s.phrases)
        if (!putPhrase(p, error)) return false;
    // Audit rows keep their ids where free; one already present (same moment,
    // robot, actor, action, target and channel) is not added twice.
    QSqlQuery& dup = prepared(QStringLiteral("SELECT 1 FROM audit WHERE at = ? AND robot = ? AND actor = ? "
                                             "AND action = ? AND target = ? AND channel = ?"));
    QSqlQuery& withId = prepared(
        QStringLiteral("INSERT INTO audit (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING")
            .arg(kAuditColumns));
    const QString storing = QStringLiteral("storing an action");
    QList<AuditRecord> fresh; // added after the id sequence moved past the kept ids
    for (const AuditRecord& a : s.audit) {
        const QVariant at = dialect_.toDb(a.at.isValid() ? a.at : QDateTime::currentDateTimeUtc());
        if (!run(dup, {at, a.robot, a.actor, a.action, a.target, a.channel}, storing, error)) return false;
        const bool present = dup.next();
        dup.finish();
        if (present) continue;
        // An id of 0 or below is no stored id (a record never stored, or kept offline).
        if (a.id > 0) {
            if (!run(withId,
                     {a.id, at, a.robot, a.actor, a.action, a.target, a.reason, a.result, a.channel, a.before, a.after},
                     storing, error))
                return false;
            if (withId.numRowsAffected() > 0) continue;
        }
        fresh << a;
        fresh.last().at = dialect_.fromDb(at);
    }
    if (!s.audit.isEmpty() && !dialect_.afterAuditIds().isEmpty()) {
        QSqlQuery q(QSqlDatabase::database(connection_, false));
        if (!q.exec(dialect_.afterAuditIds())) {
            if (error) *error = dialect_.explain(storing, q.lastError());
            return false;
        }
    }
    for (const AuditRecord& a : fresh) {
        qint64 ignored = 0;
        if (!appendAudit(a, {}, &ignored, error)) return false;
    }
    QSqlQuery& keep = prepared(
        QStringLiteral("INSERT INTO seen (%1) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (name) DO NOTHING")
            .arg(kSeenColumns));
    for (const SeenRecord& r : s.seen) {
        if (dialect_.restoreMergesSeen()) {
            if (!noteSeen(r, error)) return false;
        } else if (!run(keep,
                        {r.name, dialect_.toDb(r.lastJoin), dialect_.toDb(r.lastLeave), dialect_.toDb(r.lastLineAt),
                         r.lastLine, r.channel, r.robot},
                        QStringLiteral("storing a sighting"), error)) {
            return false;
        }
    }
    for (const ScriptDatum& d : s.scriptData)
        if (!putScriptData(d.script, d.key, d.value, d.changedAt, {}, error)) return false;
    return true;
}

} // namespace talvoro::store
