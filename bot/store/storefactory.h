// Chooses and builds the keeper's store from its settings.
#pragma once

#include "keeperstore.h"

#include <QString>
#include <memory>

namespace talvoro {
class TimerFactory;
}

namespace talvoro::store {

struct StoreConfig {
    QString home;         // the robot's home
    QString database;     // [Keeper] Database: "" = <home>/Keeper.db; a file path (relative to home); a postgresql:// address
    QString passwordFile;
    bool fallback = false;
    QString robotAccount;
};

struct OpenedStore {
    std::unique_ptr<KeeperStore> store; // built, not yet opened; null with error set
    QString error;
};

OpenedStore createKeeperStore(const StoreConfig& config, TimerFactory* timers);

// The SQLite file a StoreConfig names; "" when it names a server.
QString sqlitePath(const StoreConfig& config);

} // namespace talvoro::store
