#include "storefactory.h"

#include "fallbackstore.h"
#include "pgfactory.h"
#include "profile.h"
#include "sqlitestore.h"

#include <QDir>

namespace talvoro::store {

namespace {
bool namesServer(const QString& database) {
    return database.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           database.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

// A postgresql:// address: the shared server, and the embedded Keeper.db only
// when the operator allowed the fallback. PasswordFile and Fallback come from
// the settings file when the caller did not give them.
OpenedStore createServerStore(const StoreConfig& config, TimerFactory* timers) {
    PgStoreConfig pg;
    pg.home = config.home;
    pg.address = config.database.trimmed();
    pg.passwordFile = config.passwordFile;
    pg.robotAccount = config.robotAccount;
    bool fallback = config.fallback;
    Profile settings(QDir(config.home).filePath(QStringLiteral("Config.ini")));
    if (pg.passwordFile.isEmpty())
        pg.passwordFile = settings.readSetting(QStringLiteral("Keeper"), QStringLiteral("PasswordFile")).trimmed();
    if (settings.readSetting(QStringLiteral("Keeper"), QStringLiteral("Fallback")).trimmed().compare(
            QLatin1String("True"), Qt::CaseInsensitive) == 0)
        fallback = true;
    QString error;
    std::unique_ptr<KeeperStore> server = createPgStore(pg, timers, &error);
    const QString embedded = QDir(config.home).absoluteFilePath(QStringLiteral("Keeper.db"));
    if (!server) {
        if (!fallback) return {nullptr, error};
        return {std::make_unique<FallbackStore>(nullptr, [=] { return std::make_unique<SqliteStore>(embedded, timers); },
                                                error),
                {}};
    }
    if (!fallback) return {std::move(server), {}};
    return {std::make_unique<FallbackStore>(std::move(server),
                                            [=] { return std::make_unique<SqliteStore>(embedded, timers); }),
            {}};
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
    if (path.isEmpty()) return createServerStore(config, timers);
    return {std::make_unique<SqliteStore>(path, timers), {}};
}

} // namespace talvoro::store
