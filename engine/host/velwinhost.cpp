/*
 * Turns a programmatic identifier into a live component object: the registry gives the class and
 * the library path, dlopen loads the library, and its class factory makes the object.
 * create_by_prog_id runs resolve, load_library and create_instance in that order and stops at the
 * first failure. Registration takes a shorter path, loading the library and calling its own entry
 * point. Failures come back as false, with a text for the caller when an error string was given.
 */
#include "velwinhost.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>

namespace velwin::host {

namespace {

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// The cast to unsigned prints a failure code as its usual eight hex digits, such as 0x80040111;
// with "0x" and the end mark that takes 11 of the 16 characters.
std::string code(HResult hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

template <typename Fn>
Fn symbol(void* handle, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

std::string guid_text(const Guid& g) {
    // 38 visible characters, braces and dashes included, plus the terminating null.
    char buf[39];
    g.format(buf);
    return buf;
}

bool load_library(const std::string& path, Library& out, std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(error, "the library " + path + " does not exist");
    if (!S_ISREG(st.st_mode)) return fail(error, "the library " + path + " is not a file");
    // Never closed: objects and the engine core they share live on in it.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once and kept, because dlerror clears its message and a second call would return
        // null.
        const char* why = ::dlerror();
        return fail(error, "cannot load the library " + path + ": " + (why ? why : "unknown error"));
    }
    Library lib;
    lib.path = path;
    lib.handle = handle;
    lib.getClassObject = symbol<DllGetClassObjectFn>(handle, "DllGetClassObject");
    lib.canUnloadNow = symbol<DllCanUnloadNowFn>(handle, "DllCanUnloadNow");
    lib.registerServer = symbol<DllRegisterServerFn>(handle, "DllRegisterServer");
    lib.unregisterServer = symbol<DllUnregisterServerFn>(handle, "DllUnregisterServer");
    lib.freeString = symbol<VelwinFreeStringFn>(handle, "VelwinFreeString");
    lib.variantClear = symbol<VelwinVariantClearFn>(handle, "VelwinVariantClear");
    lib.takeNotice = symbol<VelwinTakeNoticeFn>(handle, "VelwinTakeNotice");
    // Only this entry point is required; the others may stay null, and callers test them before
    // use. The caller's out is written after this check, so a failure leaves it unchanged.
    if (!lib.getClassObject) return fail(error, path + " is not a component library (it has no DllGetClassObject)");
    out = lib;
    return true;
}

static bool run_registration(const std::string& path, bool install, std::string* error) {
    Library lib;
    if (!load_library(path, lib, error)) return false;
    auto entry = install ? lib.registerServer : lib.unregisterServer;
    const char* name = install ? "DllRegisterServer" : "DllUnregisterServer";
    if (!entry) return fail(error, path + " cannot register itself (it has no " + name + ")");
    const HResult hr = entry();
    // Any code but kOk counts as a failure here, the success code kFalse included.
    if (hr != kOk)
        return fail(error, std::string(name) + " of " + path + " failed (code " + code(hr) + ") on the registry " +
                               registry::default_path());
    return true;
}

bool register_library(const std::string& path, std::string* error) { return run_registration(path, true, error); }

bool unregister_library(const std::string& path, std::string* error) { return run_registration(path, false, error); }

bool resolve(const std::string& progId, Resolved& out, std::string* error, const std::string& registryPath) {
    if (registryPath.empty())
        return fail(error, "no registry file is known (set TALVORO_REGISTRY, XDG_DATA_HOME or HOME)");
    registry::Registry reg;
    if (!reg.load(registryPath, error)) return false;

    const std::string root = "HKCR\\";
    std::string id = progId;
    // "CurVer" leads from a version-independent identifier to the current
    // version; a few hops at most, so a loop in the file cannot hang us.
    for (int hop = 0; hop < 4; ++hop) {
        // A backslash would let the identifier reach into a deeper key, so it is refused, also for
        // a name that came from CurVer.
        if (id.empty() || id.find('\\') != std::string::npos || !reg.has_key(root + id))
            return fail(error, "no component is registered as \"" + id + "\" (registry " + registryPath + ")");
        const std::string* next = reg.value(root + id + "\\CurVer");
        // "Zorva.Bot" with CurVer "Zorva.Bot.1" moves on one hop; the next round finds no CurVer,
        // or one naming the same entry, and stops.
        if (!next || registry::same_name(*next, id)) break;
        id = *next;
    }
    const std::string* clsidText = reg.value(root + id + "\\CLSID");
    // When the version reached has no class identifier, the one of the identifier first asked for
    // is used.
    if (!clsidText) clsidText = reg.value(root + progId + "\\CLSID");
    if (!clsidText) return fail(error, "the entry \"" + id + "\" names no class identifier");
    Guid clsid;
    if (!Guid::parse(clsidText->c_str(), clsid))
        return fail(error, "the entry \"" + id + "\" holds a malformed class identifier: " + *clsidText);
    // Built from the parsed value, so the key has the braced upper-case form however the registry
    // spelled the identifier.
    const std::string classKey = root + "CLSID\\" + guid_text(clsid);
    if (!reg.has_key(classKey)) return fail(error, "the class " + guid_text(clsid) + " of \"" + id + "\" is not registered");
    const std::string* path = reg.value(classKey + "\\InprocServer32");
    if (!path || path->empty()) return fail(error, "no library is registered for the class " + guid_text(clsid));
    out = Resolved{id, clsid, *path};
    return true;
}

// Expects lib as load_library fills it, with getClassObject set.
bool create_instance(const Library& lib, const Guid& clsid, const Guid& iid, void** object, std::string* error) {
    if (!object) return fail(error, "nowhere to put the object");
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HResult hr = lib.getClassObject(clsid, kIidClassFactory, reinterpret_cast<void**>(&factory));
    if (hr != kOk || !factory)
        return fail(error, lib.path + " does not serve the class " + guid_text(clsid) + " (code " + code(hr) + ")");
    hr = factory->CreateInstance(nullptr, iid, object);
    // The factory's reference is given back before the result is checked, so both outcomes release
    // it; the new object holds its own reference.
    factory->Release();
    if (hr != kOk || !*object) {
        *object = nullptr;
        return fail(error, "the class " + guid_text(clsid) + " could not create the object (code " + code(hr) + ")");
    }
    return true;
}

bool create_by_prog_id(const std::string& progId, const Guid& iid, void** object, Library* lib, std::string* error,
                       const std::string& registryPath) {
    // Cleared first, so a failure in the registry or the loading also leaves the caller with null.
    if (object) *object = nullptr;
    Resolved found;
    if (!resolve(progId, found, error, registryPath)) return false;
    Library loaded;
    if (!load_library(found.libraryPath, loaded, error)) return false;
    if (!create_instance(loaded, found.clsid, iid, object, error)) return false;
    if (lib) *lib = loaded;
    return true;
}

}  // namespace velwin::host
