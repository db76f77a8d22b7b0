#include "enginehost.h"

#include "velwinengine.h"
#include "velwinhost.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <map>
#include <utility>

namespace talvoro::talk {

namespace {

std::map<std::pair<QByteArray, uint16_t>, QByteArray>& resources() {
    static std::map<std::pair<QByteArray, uint16_t>, QByteArray> table;
    return table;
}

} // namespace

void addProgramResource(const char* type, uint16_t id, const unsigned char* data, std::size_t size) {
    resources()[{QByteArray(type).toUpper(), id}] =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

const QByteArray* programResource(const char* type, uint16_t id) {
    auto it = resources().find({QByteArray(type).toUpper(), id});
    return it == resources().end() ? nullptr : &it->second;
}

QString defaultLibraryFolder() {
    const QString over = qEnvironmentVariable(kLibraryFolderVariable);
    if (!over.isEmpty()) return over;
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty()) return xdg + QStringLiteral("/talvoro/lib");
    return QDir::homePath() + QStringLiteral("/.local/share/talvoro/lib");
}

bool WriteResourceFile(uint16_t id, const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    const QByteArray* data = programResource(kEngineResourceType, id);
    if (!data) return fail(QStringLiteral("The program carries no resource %1 %2.").arg(kEngineResourceType).arg(id));

    const QFileInfo target(path);
    if (target.isDir()) return fail(QStringLiteral("%1 is a folder, not a library file.").arg(path));
    if (target.exists()) {
        QFile existing(path);
        // Same size and bytes: already in place.
        if (existing.size() == data->size() && existing.open(QIODevice::ReadOnly) && existing.readAll() == *data)
            return true;
    }
    if (!QDir().mkpath(target.absolutePath()))
        return fail(QStringLiteral("Cannot create the folder %1.").arg(target.absolutePath()));
    QSaveFile out(path);  // writes beside, renames on commit
    // Unbuffered: a write the disk cuts short at the last flush would go
    // unnoticed and the cut library be put in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    if (out.write(*data) != data->size()) {
        out.cancelWriting();
        out.commit();
        return fail(QStringLiteral("Cannot write %1: the disk took only part of it (full?)").arg(path));
    }
    if (!out.commit())
        return fail(QStringLiteral("Cannot write %1: %2").arg(path, out.errorString()));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                    QFileDevice::ExeOther);
    return true;
}

std::unique_ptr<EngineObject> installAndCreateEngine(const QString& libraryFolder, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return std::unique_ptr<EngineObject>();
    };
    const QString path = QDir(libraryFolder).absoluteFilePath(kEngineLibraryName);
    QString why;
    if (!WriteResourceFile(kEngineResourceId, path, &why)) return fail(why);

    std::string reason;
    const std::string file = QFile::encodeName(path).toStdString();
    if (!velwin::host::register_library(file, &reason))
        return fail(QStringLiteral("The chat engine could not be registered: %1").arg(QString::fromStdString(reason)));

    velwin::host::Library lib;
    velwin::IZorvaBot* bot = nullptr;
    if (!velwin::host::create_by_prog_id(velwin::kProgIdZorvaBot, velwin::kIidZorvaBot, reinterpret_cast<void**>(&bot),
                                         &lib, &reason))
        return fail(QStringLiteral("The chat engine could not be created: %1").arg(QString::fromStdString(reason)));
    return VelwinEngine::adopt(bot, lib.freeString, lib.takeNotice);
}

ZorvaBinding::CreateEngine registeredEngineCreator(QString libraryFolder) {
    return [libraryFolder](QString* error) {
        return installAndCreateEngine(libraryFolder.isEmpty() ? defaultLibraryFolder() : libraryFolder, error);
    };
}

} // namespace talvoro::talk
