// For hosts: load a component library, register it, and create objects by
// programmatic identifier through the per-user registry. No Qt; errors come
// back as text for the operator, never as a crash.
//
// A library, once loaded, stays loaded for the rest of the process: the
// engine behind its objects is process-wide.
#pragma once

#include "velwin/registry.h"
#include "velwin/zorvabot.h"

#include <string>

namespace velwin::host {

struct Library {
    std::string path;
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;      // null when the library is not self-registering
    DllUnregisterServerFn unregisterServer = nullptr;  // likewise
    VelwinFreeStringFn freeString = nullptr;           // null for libraries other than velwin
    VelwinVariantClearFn variantClear = nullptr;
    VelwinTakeNoticeFn takeNotice = nullptr;           // null for libraries without notices
};

// Loads the library file and finds its entry points.
bool load_library(const std::string& path, Library& out, std::string* error);

// Loads the library and runs its DllRegisterServer (or DllUnregisterServer),
// returning when it has finished.
bool register_library(const std::string& path, std::string* error);
bool unregister_library(const std::string& path, std::string* error);

// What the registry says of a programmatic identifier: its class
// identifier (following "CurVer" to the current version) and the library
// that serves it.
struct Resolved {
    std::string progId;  // the versioned identifier reached, e.g. "Zorva.Bot.1"
    Guid clsid;
    std::string libraryPath;
};
bool resolve(const std::string& progId, Resolved& out, std::string* error,
             const std::string& registryPath = registry::default_path());

// Asks the library for the class and creates one object as `iid`; on
// success *object holds one reference that the caller releases.
bool create_instance(const Library& lib, const Guid& clsid, const Guid& iid, void** object, std::string* error);

// The whole road: registry, library, class object, new object.
// `lib` (may be null) receives the library that serves the object.
bool create_by_prog_id(const std::string& progId, const Guid& iid, void** object, Library* lib, std::string* error,
                       const std::string& registryPath = registry::default_path());

std::string guid_text(const Guid& g);

}  // namespace velwin::host
