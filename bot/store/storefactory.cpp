#include "storefactory.h"

#include "sqlitestore.h"

#include <QDir>

namespace talvoro::store {

namespace {
bool namesServer(const QString& database) {
    return database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           database.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}
} // namespace

QString sqlitePath(const StoreConfig& config) {
    const QString database = config.database.trimmed();
    if (namesServer(database)) return {};
    const QDir home(config.home);
    return database.isEmpty() ? home.absoluteFilePath(QStringLiteral("Keeper.db")) : home.absoluteFilePath(database);
}

OpenedStore createKeeperStore(const StoreConfig& config, TimerFactory* timers) {
    const QString path = sqlitePath(config);
    if (path.isEmpty()) return {nullptr, QStringLiteral("PostgreSQL is not available in this build")};
    return {std::make_unique<SqliteStore>(path, timers), {}};
}

} // namespace talvoro::store
