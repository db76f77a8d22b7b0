#include "pgfactory.h"

#include "passwordvault.h"
#include "pgstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace talvoro::store {

QString pgJournalPath(const QString& home, const QString& address) {
    // One journal per server database, so changes never land on another one.
    const QByteArray tag = QCryptographicHash::hash(address.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
    return QDir(home).absoluteFilePath(QStringLiteral("Keeper-journal-%1.jsonl").arg(QString::fromLatin1(tag)));
}

std::unique_ptr<KeeperStore> createPgStore(const PgStoreConfig& config, TimerFactory* timers, QString* error) {
    QString why;
    const auto address = parsePgAddress(config.address, &why);
    if (!address) {
        if (error) *error = QStringLiteral("[Keeper] Database: ") + why;
        return nullptr;
    }
    PgStore::Options options;
    options.address = *address;
    options.robot = config.robotAccount;
    if (!config.passwordFile.trimmed().isEmpty()) {
        const QString path = QDir(config.home).absoluteFilePath(config.passwordFile.trimmed());
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            if (error) *error = QStringLiteral("[Keeper] PasswordFile %1 cannot be read: %2").arg(path, f.errorString());
            return nullptr;
        }
        const QString stored = QString::fromUtf8(f.readLine(4096)).trimmed();
        if (PasswordVault::isProtected(stored)) {
            PasswordVault vault;
            const auto clear = vault.reveal(stored);
            if (!clear) {
                if (error) *error = QStringLiteral("[Keeper] PasswordFile %1 holds a protected password that this "
                                                   "user's key cannot open").arg(path);
                return nullptr;
            }
            options.password = *clear;
        } else {
            options.password = stored;
        }
    }
    if (timers) options.journalPath = pgJournalPath(config.home, config.address);
    return std::make_unique<PgStore>(std::move(options), timers);
}

} // namespace talvoro::store
