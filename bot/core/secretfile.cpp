#include "secretfile.h"

#include "passwordvault.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace talvoro {

std::optional<QString> readSecretFile(const QString& home, const QString& file, const QString& setting,
                                      PasswordVault* vault, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<QString> {
        if (error) *error = why;
        return std::nullopt;
    };
    const QString path = QDir(home).absoluteFilePath(file.trimmed());
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 %2 cannot be read: %3").arg(setting, path, f.errorString()));
    // Judged on the open file, so a swap after the check changes nothing.
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("%1 %2 is not a plain file").arg(setting, path));
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return fail(QStringLiteral("%1 %2 can be read by others; refused (chmod 600 %2, and change the secret "
                                   "if others had it)")
                        .arg(setting, path));
    const QString stored = QString::fromUtf8(f.readLine(4096)).trimmed();
    if (stored.isEmpty()) return fail(QStringLiteral("%1 %2 is empty").arg(setting, path));
    if (!PasswordVault::isProtected(stored)) return stored;
    const std::optional<QString> clear = vault ? vault->reveal(stored) : std::nullopt;
    if (!clear)
        return fail(QStringLiteral("%1 %2 holds a protected secret that this user's key cannot open")
                        .arg(setting, path));
    return clear;
}

} // namespace talvoro
