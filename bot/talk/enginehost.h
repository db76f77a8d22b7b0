// Putting the engine in place and creating it the way a component host
// does: the program file carries the engine library as its resource
// "CUSTOM" 1337; the robot writes it to the per-user library folder,
// registers it (waiting for the registration to finish) and creates the
// engine object by its programmatic identifier "Zorva.Bot".
#pragma once

#include "engineobject.h"
#include "zorvabinding.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace talvoro::talk {

inline constexpr const char* kEngineResourceType = "CUSTOM";
inline constexpr uint16_t kEngineResourceId = 1337;
inline constexpr const char* kEngineLibraryName = "libvelwin.so";
inline constexpr const char* kLibraryFolderVariable = "TALVORO_LIB_DIR";

// Resources linked into the program. The program's build adds its
// resources at start-up (see bot/app); tests add their own. The bytes must
// outlive the process (they are not copied).
void addProgramResource(const char* type, uint16_t id, const unsigned char* data, std::size_t size);
// The resource's bytes, or null when the program carries none by that name.
const QByteArray* programResource(const char* type, uint16_t id);

// $TALVORO_LIB_DIR when set, else $XDG_DATA_HOME/talvoro/lib, else
// ~/.local/share/talvoro/lib.
QString defaultLibraryFolder();

// Writes the program's resource "CUSTOM" `id` to `path` when no file is
// there or the file there differs (an older engine after an upgrade); an
// equal file is left alone. Writes beside the target, then renames it into
// place, so no reader ever sees half a library. False with a reason on failure.
bool WriteResourceFile(uint16_t id, const QString& path, QString* error);

// Steps 1 to 3 of starting the engine: write the library into
// `libraryFolder`, register it and create the object by "Zorva.Bot".
std::unique_ptr<EngineObject> installAndCreateEngine(const QString& libraryFolder, QString* error);

// The createEngine hook of ZorvaBinding for the program: installs into the
// given folder (default: defaultLibraryFolder(), looked up at each call).
ZorvaBinding::CreateEngine registeredEngineCreator(QString libraryFolder = QString());

} // namespace talvoro::talk
