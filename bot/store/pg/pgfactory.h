// Builds the PostgreSQL store from the [Keeper] settings: the address, the
// password (from PasswordFile, in clear or in the protected form of the
// password vault) and the local journal in the robot's home.
#pragma once

#include "keeperstore.h"

#include <QString>
#include <memory>

namespace talvoro {
class TimerFactory;
}

namespace talvoro::store {

struct PgStoreConfig {
    QString home;
    QString address;       // postgresql://...
    QString passwordFile;  // relative to home; "" = none (libpq's own ~/.pgpass still applies)
    QString robotAccount;
};

// timers null (a one-shot `talvoro --users`): no journal and no reconnects;
// a lost server fails the call instead. Null with `error` on a bad setting.
std::unique_ptr<KeeperStore> createPgStore(const PgStoreConfig& config, TimerFactory* timers, QString* error);

// The journal file for an address, in the robot's home.
QString pgJournalPath(const QString& home, const QString& address);

} // namespace talvoro::store
