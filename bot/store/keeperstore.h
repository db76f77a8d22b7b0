// The channel keeper's lists behind one interface: who is who (ranks, flags,
// masks), phrase bans, what was seen and the audit trail. Two backends sit
// behind it: the embedded SQLite file Keeper.db (the default) and a shared
// PostgreSQL server for several robots. Both keep the same schema and
// migrations; every write is one transaction.
//
// The store persists and finds; it does not judge. Name normalisation, mask
// matching, rank rules and S-over-B live in the keeper above it. Names and
// masks are stored as the keeper hands them (already normalised).
//
// All calls run on the robot's one thread and return promptly; a failure is
// reported through the result, never thrown.
#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <optional>

namespace talvoro::store {

// Outcome of a store call: ok, or one operator-readable reason.
struct StoreResult {
    bool ok = true;
    QString error;
    static StoreResult failure(QString why) { return {false, std::move(why)}; }
    explicit operator bool() const { return ok; }
};

// One who-is-who entry: an account name or a mask with `*` and `?`.
struct UserEntry {
    QString name;          // normalised account name or mask; unique per channel scope
    int rank = 0;          // 0..200
    QString flags;         // upper-case letters, sorted, no repeats: S safe, B banned on sight, D may get ops
    QString reason;        // ban message or note; may be empty
    QString changedBy;     // who added or last changed it
    QDateTime changedAt;   // UTC
    QDateTime expires;     // UTC; invalid = never
    QString channel;       // "" = every channel; else this channel only (normalised)
};

struct PhraseBan {
    QString phrase;        // as typed; matching is the keeper's business
    QString addedBy;
    QDateTime addedAt;     // UTC
    QString channel;       // "" = every channel
};

// One moderation action: who, when, what, why and what the server said.
struct AuditRecord {
    qint64 id = 0;         // assigned by the store; ascending
    QDateTime at;          // UTC
    QString robot;         // the robot's account that carried it out
    QString actor;         // who gave the command (or "protect", "flood", ...)
    QString action;        // "ban", "kick", "unban", "add", "rem", ...
    QString target;
    QString reason;
    QString result;        // the server's answer, or "" while unknown
    QString channel;
    // For a change of a list or a setting: what it was and what it became
    // ("" = none): an entry as a --users line, a phrase, a setting's value.
    QString before{};
    QString after{};
};

// Which audit records to read; every filter is optional and they combine.
struct AuditQuery {
    QString actor{};         // exact, any case; "" = anyone
    QString action{};
    QString target{};
    QDateTime from{};        // from <= at < to; invalid = open
    QDateTime to{};
    qint64 beforeId = 0;   // only records with a smaller id; 0 = from the newest
    int limit = 50;
};

// The last join, leave and line of one user, as one robot saw them.
struct SeenRecord {
    QString name{};          // normalised
    QDateTime lastJoin{};    // invalid = never seen
    QDateTime lastLeave{};
    QDateTime lastLineAt{};
    QString lastLine{};      // bounded by the keeper before it is stored
    QString channel{};
    QString robot{};
};

// One hour of one channel as one robot counted it. Stored counters are
// added to, never replaced: lines, joins, leaves and the per-minute user
// counts sum up, usersPeak keeps the larger.
struct ActivityHour {
    QString robot{};         // the robot's account
    QString channel{};       // lower case
    QDateTime hour{};        // UTC, on the hour
    int lines = 0;
    int joins = 0;
    int leaves = 0;
    int usersPeak = 0;
    qint64 userMinutes = 0; // the users in the channel, counted once a minute and summed
    int minutes = 0;        // how many counts that is
};

// Lines one chatter said in one channel on one of the robot's local days.
struct ChatterDay {
    QString robot{};
    QString channel{};
    QDate day{};
    QString name{};          // the account key
    int lines = 0;
};

struct ActivityQuery {
    QString robot{};
    QString channel{};       // lower case; "" = the channel the robot counted last
    QDateTime from{};        // hours from <= hour < to
    QDateTime to{};
    QDate today{};           // the robot's local day for "today"'s chatters
    QDate firstDay{};        // and the first of the span's chatters
    int chatters = 10;     // how many of the busiest
};

// Keeper actions of one kind in one hour (from the audit trail).
struct ActionCount {
    QDateTime hour{};        // UTC, on the hour
    QString action{};
    int count = 0;
};

struct ActivityReport {
    QString channel{};                        // the channel answered for
    QList<ActivityHour> hours{};              // the hours with counts, oldest first
    QList<QPair<QString, qint64>> chattersToday{}; // busiest first
    QList<QPair<QString, qint64>> chattersSpan{};
    QList<ActionCount> actions{};             // the audit records of that channel, every robot's
};

// One robot of a fleet sharing a store, as it last told the store.
struct FleetRobot {
    QString robot{};         // the key: account@server as configured
    QString account{};       // the name the server gave it
    QString server{};
    QString channel{};
    QString state{};         // "offline", "connecting", "in chat", "waiting to reconnect", "stopped"
    QString version{};
    QDateTime startedAt{};   // UTC
    QDateTime heartbeat{};   // UTC, the server's clock
    qint64 silentSeconds = 0; // since the heartbeat, by the server's clock
};

// One value a script keeps between runs; the value is opaque to the store.
struct ScriptDatum {
    QString script;
    QString key;
    QString value;
    QDateTime changedAt;   // UTC
};

// Bounds on one script datum, refused with a clear error rather than cut.
constexpr int kScriptKeyMaxChars = 200;
constexpr int kScriptValueMaxBytes = 64 * 1024; // as UTF-8

// Why a datum cannot be stored, or an empty string when it can.
inline QString scriptDatumProblem(const QString& script, const QString& key, const QString* value) {
    if (script.isEmpty()) return QStringLiteral("script data needs the script's name");
    if (key.isEmpty()) return QStringLiteral("script data needs a key");
    if (key.toUcs4().size() > kScriptKeyMaxChars)
        return QStringLiteral("script data key is longer than %1 characters").arg(kScriptKeyMaxChars);
    if (value && value->toUtf8().size() > kScriptValueMaxBytes)
        return QStringLiteral("script data value for key %1 is larger than %2 KiB")
            .arg(key)
            .arg(kScriptValueMaxBytes / 1024);
    return {};
}

// Everything a store holds, for export, import and copying between backends.
struct Snapshot {
    QList<UserEntry> users;
    QList<PhraseBan> phrases;
    QList<AuditRecord> audit;
    QList<SeenRecord> seen;
    QList<ScriptDatum> scriptData;
};

class KeeperStore {
  public:
    virtual ~KeeperStore() = default;

    // Opens the database, creating it or migrating it to the current schema
    // version. A failure leaves every stored byte as it was.
    virtual StoreResult open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual int schemaVersion() const = 0;
    // A short name for console lines: "Keeper.db", "postgresql://bot@host/db".
    virtual QString describe() const = 0;

    // Who is who. putUser inserts or replaces the entry with the same
    // (name, channel) and hands back the entry it replaced, if any.
    virtual std::optional<QList<UserEntry>> users(QString* error = nullptr) = 0;
    virtual StoreResult putUser(const UserEntry& entry, std::optional<UserEntry>* replaced = nullptr) = 0;
    virtual StoreResult removeUser(const QString& name, const QString& channel,
                                   std::optional<UserEntry>* removed = nullptr) = 0;

    virtual std::optional<QList<PhraseBan>> phrases(QString* error = nullptr) = 0;
    virtual StoreResult putPhrase(const PhraseBan& phrase) = 0;
    virtual StoreResult removePhrase(const QString& phrase, const QString& channel) = 0;

    // Appends; fills record.id on success.
    virtual StoreResult appendAudit(AuditRecord& record) = 0;
    // Records the server's answer to an action once it arrives.
    virtual StoreResult setAuditResult(qint64 id, const QString& result) = 0;
    // The newest `limit` records, newest first.
    virtual std::optional<QList<AuditRecord>> audit(int limit, QString* error = nullptr) = 0;

    // Merges the non-empty fields of `record` into the stored one.
    virtual StoreResult noteSeen(const SeenRecord& record) = 0;
    virtual std::optional<SeenRecord> seen(const QString& name, QString* error = nullptr) = 0;
    // Keeps at most `maxRecords` seen records, dropping the least recent.
    virtual StoreResult trimSeen(int maxRecords) = 0;

    // Whole contents, for --users export/import and backend-to-backend copies.
    virtual std::optional<Snapshot> snapshot(QString* error = nullptr) = 0;
    // Adds the snapshot's rows in one transaction; replaces users, phrases and
    // script data with the same keys, keeps audit and seen rows already present.
    virtual StoreResult restore(const Snapshot& snapshot) = 0;

    // Per-script key-value data (the scripting host's data.get/set). Values
    // are stored as typed text ("s:..", "n:..", "b:1"); the host encodes them.
    // Keys are at most kScriptKeyMaxChars characters, values at most
    // kScriptValueMaxBytes; larger ones are refused, never cut. Pairs come
    // sorted by key. A backend that has no table for it answers with a failure.
    virtual std::optional<QList<QPair<QString, QString>>> scriptData(const QString& script,
                                                                      QString* error = nullptr) {
        Q_UNUSED(script);
        if (error) *error = QStringLiteral("this store keeps no script data");
        return std::nullopt;
    }
    // Sets one key; an empty optional removes it.
    virtual StoreResult putScriptData(const QString& script, const QString& key,
                                      const std::optional<QString>& value) {
        Q_UNUSED(script); Q_UNUSED(key); Q_UNUSED(value);
        return StoreResult::failure(QStringLiteral("this store keeps no script data"));
    }

    // Audit records by filter, newest first.
    virtual std::optional<QList<AuditRecord>> auditQuery(const AuditQuery& query, QString* error = nullptr) {
        Q_UNUSED(query);
        if (error) *error = QStringLiteral("this store cannot search the audit trail");
        return std::nullopt;
    }
    // Seen records of one name (normalised) or of every name a mask
    // (normalised) matches, the most recent first.
    virtual std::optional<QList<SeenRecord>> seenSearch(const QString& nameOrMask, int limit,
                                                        QString* error = nullptr) {
        Q_UNUSED(nameOrMask); Q_UNUSED(limit);
        if (error) *error = QStringLiteral("this store cannot search the seen records");
        return std::nullopt;
    }

    // The channel's life: counters added to the stored ones in one transaction.
    virtual StoreResult addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters) {
        Q_UNUSED(hours); Q_UNUSED(chatters);
        return StoreResult::failure(QStringLiteral("this store keeps no activity"));
    }
    virtual std::optional<ActivityReport> activity(const ActivityQuery& query, QString* error = nullptr) {
        Q_UNUSED(query);
        if (error) *error = QStringLiteral("this store keeps no activity");
        return std::nullopt;
    }

    // The robots sharing this store: only a shared server keeps them.
    virtual bool keepsFleet() const { return false; }
    // Records this robot (by FleetRobot::robot) with the server's time as its heartbeat.
    virtual StoreResult heartbeat(const FleetRobot& self) {
        Q_UNUSED(self);
        return StoreResult::failure(QStringLiteral("only a shared server keeps a fleet"));
    }
    virtual std::optional<QList<FleetRobot>> fleet(QString* error = nullptr) {
        if (error) *error = QStringLiteral("only a shared server keeps a fleet");
        return std::nullopt;
    }

    // Called (on the robot's thread) when another writer changed the lists:
    // a `talvoro --users` run, another robot, the web console. The keeper
    // then reloads. A backend that cannot tell never calls it.
    std::function<void()> changed;
    // One console line from the store about itself (a shared server lost or
    // back). Set by whoever owns the console; a store without news never calls it.
    std::function<void(const QString&)> notice;
};

} // namespace talvoro::store
