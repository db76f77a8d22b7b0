#include "fallbackstore.h"

namespace talvoro::store {

FallbackStore::FallbackStore(std::unique_ptr<KeeperStore> primary,
                             std::function<std::unique_ptr<KeeperStore>()> makeFallback, QString primaryError)
    : primary_(std::move(primary)), makeFallback_(std::move(makeFallback)), primaryError_(std::move(primaryError)) {
    if (primary_) wire(*primary_);
}

void FallbackStore::wire(KeeperStore& inner) {
    inner.changed = [this] {
        if (changed) changed();
    };
    inner.notice = [this](const QString& line) {
        if (notice) notice(line);
    };
}

StoreResult FallbackStore::open() {
    if (active_) return {};
    const StoreResult first = primary_ ? primary_->open() : StoreResult::failure(primaryError_);
    if (first) {
        active_ = primary_.get();
        return first;
    }
    fallback_ = makeFallback_ ? makeFallback_() : nullptr;
    if (!fallback_) return first;
    wire(*fallback_);
    if (const StoreResult second = fallback_->open(); !second)
        return StoreResult::failure(first.error + "; the fallback " + fallback_->describe() + " failed too: " + second.error);
    active_ = fallback_.get();
    if (notice)
        notice(QStringLiteral("Keeper database %1; running on %2 instead (Fallback=True)")
                   .arg(first.error, fallback_->describe()));
    return {};
}

void FallbackStore::close() {
    if (active_) active_->close();
    active_ = nullptr;
}

bool FallbackStore::isOpen() const { return active_ && active_->isOpen(); }
int FallbackStore::schemaVersion() const { return active_ ? active_->schemaVersion() : 0; }
QString FallbackStore::describe() const {
    if (active_) return active_->describe();
    return primary_ ? primary_->describe() : QStringLiteral("the shared keeper database");
}

namespace {
StoreResult closed() { return StoreResult::failure(QStringLiteral("the keeper's store is not open")); }
template <class T> std::optional<T> closedRead(QString* error) {
    if (error) *error = QStringLiteral("the keeper's store is not open");
    return std::nullopt;
}
} // namespace

std::optional<QList<UserEntry>> FallbackStore::users(QString* error) {
    return active_ ? active_->users(error) : closedRead<QList<UserEntry>>(error);
}
StoreResult FallbackStore::putUser(const UserEntry& entry, std::optional<UserEntry>* replaced) {
    return active_ ? active_->putUser(entry, replaced) : closed();
}
StoreResult FallbackStore::removeUser(const QString& name, const QString& channel, std::optional<UserEntry>* removed) {
    return active_ ? active_->removeUser(name, channel, removed) : closed();
}
std::optional<QList<PhraseBan>> FallbackStore::phrases(QString* error) {
    return active_ ? active_->phrases(error) : closedRead<QList<PhraseBan>>(error);
}
StoreResult FallbackStore::putPhrase(const PhraseBan& phrase) { return active_ ? active_->putPhrase(phrase) : closed(); }
StoreResult FallbackStore::removePhrase(const QString& phrase, const QString& channel) {
    return active_ ? active_->removePhrase(phrase, channel) : closed();
}
StoreResult FallbackStore::appendAudit(AuditRecord& record) { return active_ ? active_->appendAudit(record) : closed(); }
StoreResult FallbackStore::setAuditResult(qint64 id, const QString& result) {
    return active_ ? active_->setAuditResult(id, result) : closed();
}
std::optional<QList<AuditRecord>> FallbackStore::audit(int limit, QString* error) {
    return active_ ? active_->audit(limit, error) : closedRead<QList<AuditRecord>>(error);
}
StoreResult FallbackStore::noteSeen(const SeenRecord& record) { return active_ ? active_->noteSeen(record) : closed(); }
std::optional<SeenRecord> FallbackStore::seen(const QString& name, QString* error) {
    return active_ ? active_->seen(name, error) : closedRead<SeenRecord>(error);
}
StoreResult FallbackStore::trimSeen(int maxRecords) { return active_ ? active_->trimSeen(maxRecords) : closed(); }
std::optional<Snapshot> FallbackStore::snapshot(QString* error) {
    return active_ ? active_->snapshot(error) : closedRead<Snapshot>(error);
}
StoreResult FallbackStore::restore(const Snapshot& snapshot) { return active_ ? active_->restore(snapshot) : closed(); }
std::optional<QList<AuditRecord>> FallbackStore::auditQuery(const AuditQuery& query, QString* error) {
    return active_ ? active_->auditQuery(query, error) : closedRead<QList<AuditRecord>>(error);
}
std::optional<QList<SeenRecord>> FallbackStore::seenSearch(const QString& nameOrMask, int limit, QString* error) {
    return active_ ? active_->seenSearch(nameOrMask, limit, error) : closedRead<QList<SeenRecord>>(error);
}
StoreResult FallbackStore::addActivity(const QList<ActivityHour>& hours, const QList<ChatterDay>& chatters) {
    return active_ ? active_->addActivity(hours, chatters) : closed();
}
std::optional<ActivityReport> FallbackStore::activity(const ActivityQuery& query, QString* error) {
    return active_ ? active_->activity(query, error) : closedRead<ActivityReport>(error);
}
StoreResult FallbackStore::heartbeat(const FleetRobot& self) { return active_ ? active_->heartbeat(self) : closed(); }
std::optional<QList<FleetRobot>> FallbackStore::fleet(QString* error) {
    return active_ ? active_->fleet(error) : closedRead<QList<FleetRobot>>(error);
}
std::optional<QList<QPair<QString, QString>>> FallbackStore::scriptData(const QString& script, QString* error) {
    return active_ ? active_->scriptData(script, error) : closedRead<QList<QPair<QString, QString>>>(error);
}
StoreResult FallbackStore::putScriptData(const QString& script, const QString& key,
                                         const std::optional<QString>& value) {
    return active_ ? active_->putScriptData(script, key, value) : closed();
}

} // namespace talvoro::store
