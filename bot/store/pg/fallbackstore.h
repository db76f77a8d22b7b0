// A shared-server store that falls back to the embedded one when the server
// refuses us at start (wrong password, missing database, unsupported version,
// not reachable) and the operator allowed it ([Keeper] Fallback=True). Once
// open, every call goes to whichever store opened; the fallback lasts until
// the robot restarts.
#pragma once

#include "keeperstore.h"

#include <functional>
#include <memory>

namespace talvoro::store {

class FallbackStore : public KeeperStore {
  public:
    // primary may be null when its settings were refused (primaryError says why).
    FallbackStore(std::unique_ptr<KeeperStore> primary, std::function<std::unique_ptr<KeeperStore>()> makeFallback,
                  QString primaryError = {});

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
    bool keepsFleet() const override { return active_ && active_->keepsFleet(); }
    StoreResult heartbeat(const FleetRobot& self) override;
    std::optional<QList<FleetRobot>> fleet(QString* error = nullptr) override;
    std::optional<QList<QPair<QString, QString>>> scriptData(const QString& script, QString* error = nullptr) override;
    StoreResult putScriptData(const QString& script, const QString& key,
                              const std::optional<QString>& value) override;

    bool onFallback() const { return active_ && active_ == fallback_.get(); }
    KeeperStore* active() const { return active_; }

  private:
    void wire(KeeperStore& inner);

    std::unique_ptr<KeeperStore> primary_;
    std::function<std::unique_ptr<KeeperStore>()> makeFallback_;
    std::unique_ptr<KeeperStore> fallback_;
    KeeperStore* active_ = nullptr;
    QString primaryError_;
};

} // namespace talvoro::store
