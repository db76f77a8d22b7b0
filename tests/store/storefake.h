// A store that holds only a user list in memory, for the rules' tests.
#pragma once

#include "keeperstore.h"

namespace talvoro::store {

class NullStore : public KeeperStore {
  public:
    std::optional<QList<UserEntry>> list = QList<UserEntry>{};

    StoreResult open() override { return {}; }
    void close() override {}
    bool isOpen() const override { return true; }
    int schemaVersion() const override { return 0; }
    QString describe() const override { return QStringLiteral("memory"); }
    std::optional<QList<UserEntry>> users(QString* error) override {
        if (!list && error) *error = QStringLiteral("gone");
        return list;
    }
    StoreResult putUser(const UserEntry&, std::optional<UserEntry>*) override { return refused(); }
    StoreResult removeUser(const QString&, const QString&, std::optional<UserEntry>*) override { return refused(); }
    std::optional<QList<PhraseBan>> phrases(QString*) override { return std::nullopt; }
    StoreResult putPhrase(const PhraseBan&) override { return refused(); }
    StoreResult removePhrase(const QString&, const QString&) override { return refused(); }
    StoreResult appendAudit(AuditRecord&) override { return refused(); }
    StoreResult setAuditResult(qint64, const QString&) override { return refused(); }
    std::optional<QList<AuditRecord>> audit(int, QString*) override { return std::nullopt; }
    StoreResult noteSeen(const SeenRecord&) override { return refused(); }
    std::optional<SeenRecord> seen(const QString&, QString*) override { return std::nullopt; }
    StoreResult trimSeen(int) override { return refused(); }
    std::optional<Snapshot> snapshot(QString*) override { return std::nullopt; }
    StoreResult restore(const Snapshot&) override { return refused(); }

  private:
    static StoreResult refused() { return StoreResult::failure(QStringLiteral("read-only fake")); }
};

} // namespace talvoro::store
