#include "programhome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace talvoro {

namespace {

constexpr QFileDevice::Permissions kOwnerWritable = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool copyFile(const QString& from, const QString& to, QString* error) {
    if (!QFile::copy(from, to)) {
        if (error) *error = QStringLiteral("cannot copy %1 to %2").arg(from, to);
        return false;
    }
    // Shipped files are read-only for the user; the copies are theirs to edit.
    QFile::setPermissions(to, QFile::permissions(to) | kOwnerWritable);
    return true;
}

bool copyTree(const QString& from, const QString& to, QString* error) {
    if (!QDir().mkpath(to)) {
        if (error) *error = QStringLiteral("cannot create %1").arg(to);
        return false;
    }
    const QDir source(from);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + source.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target)) {
                if (error) *error = QStringLiteral("cannot create %1").arg(target);
                return false;
            }
        } else if (!copyFile(path, target, error)) {
            return false;
        }
    }
    return true;
}

} // namespace

QString installedDataFolder(const QString& programFolder) {
    const QFileInfo folder(programFolder);
    if (folder.fileName() != QLatin1String("bin")) return QString();
    const QString data = QDir::cleanPath(folder.absoluteFilePath() + QStringLiteral("/../share/talvoro"));
    return QFileInfo(data + QStringLiteral("/Config.ini")).isFile() ? data : QString();
}

QString defaultConfigHome() {
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is not valid by the base-directory rules.
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/talvoro");
}

bool seedHome(const QString& home, const QString& dataFolder, QStringList* seeded, QString* error) {
    if (!QDir().mkpath(home)) {
        if (error) *error = QStringLiteral("cannot create the home folder %1").arg(home);
        return false;
    }
    const QDir dir(home);
    if (!QFileInfo::exists(dir.filePath(QStringLiteral("Config.ini")))) {
        if (!copyFile(dataFolder + QStringLiteral("/Config.ini"), dir.filePath(QStringLiteral("Config.ini")), error))
            return false;
        if (seeded) seeded->append(QStringLiteral("Config.ini"));
    }
    const QDir personalities(dataFolder + QStringLiteral("/BotType"));
    for (const QString& name : personalities.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString relative = QStringLiteral("BotType/") + name;
        if (QFileInfo::exists(dir.filePath(relative))) continue;
        if (!copyTree(personalities.filePath(name), dir.filePath(relative), error)) return false;
        if (seeded) seeded->append(relative);
    }
    // The example scripts, switched off in their .ini files.
    const QString scripts = dataFolder + QStringLiteral("/scripts");
    if (QFileInfo(scripts).isDir() && !dir.exists(QStringLiteral("scripts"))) {
        if (!copyTree(scripts, dir.filePath(QStringLiteral("scripts")), error)) return false;
        if (seeded) seeded->append(QStringLiteral("scripts"));
    }
    if (!dir.exists(QStringLiteral("Logs"))) {
        if (!dir.mkpath(QStringLiteral("Logs"))) {
            if (error) *error = QStringLiteral("cannot create %1").arg(dir.filePath(QStringLiteral("Logs")));
            return false;
        }
        if (seeded) seeded->append(QStringLiteral("Logs"));
    }
    return true;
}

ProgramHome resolveHome(const QString& given, const QString& programFolder, bool seedBuildHome) {
    ProgramHome home;
    const QString data = installedDataFolder(programFolder);
    home.installed = !data.isEmpty();
    if (!home.installed) {
        home.path = QDir(given.isEmpty() ? programFolder : given).absolutePath();
        if (!QFileInfo(home.path).isDir()) {
            home.error = QStringLiteral("the home folder %1 does not exist").arg(home.path);
            return home;
        }
        // A new home beside a build: filled from the build folder, as an
        // installed program fills its own from the shipped files.
        const QString build = QDir(programFolder).absolutePath();
        if (seedBuildHome && home.path != build && !QFileInfo::exists(home.path + QStringLiteral("/Config.ini")) &&
            QFileInfo(build + QStringLiteral("/Config.ini")).isFile())
            seedHome(home.path, build, &home.seeded, &home.error);
        return home;
    }
    home.path = QDir(given.isEmpty() ? defaultConfigHome() : given).absolutePath();
    seedHome(home.path, data, &home.seeded, &home.error);
    return home;
}

std::optional<QString> programHomeOrReport(const QString& given, const QString& programFolder, bool seedBuildHome) {
    const ProgramHome home = resolveHome(given, programFolder, seedBuildHome);
    if (!home.error.isEmpty()) {
        std::fprintf(stderr, "talvoro: %s\n", qPrintable(home.error));
        return std::nullopt;
    }
    if (!home.seeded.isEmpty())
        std::fprintf(stderr, "talvoro: set up %s (%s); the account is set in its Config.ini or under "
                             "Settings / Configuration.\n",
                     qPrintable(home.path), qPrintable(home.seeded.join(QStringLiteral(", "))));
    return home.path;
}

} // namespace talvoro
