// Self-registration: the entries that let a host find ZorvaBot by its
// programmatic identifier, and the type library that describes it.
#include "typeinfo.h"
#include "velwin/registry.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace velwin {

namespace {

struct Entry {
    std::string key;
    std::string name;  // "" is the default value
    std::string data;
};

std::string text_of(const Guid& g) {
    char buf[39];
    g.format(buf);
    return buf;
}

void anchor() {}

// The file this library was loaded from, as an absolute path. Asked of a
// hidden function, which no other loaded copy can stand in for.
std::string library_path() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

const std::string kClassKey = "HKCR\\CLSID\\" + text_of(kClsidZorvaBot);
const std::string kTypeLibKey = "HKCR\\TypeLib\\" + text_of(kLibidZorva);
const std::string kTypeLibVersionKey = kTypeLibKey + "\\1.0";
const std::string kInterfaceKey = "HKCR\\Interface\\" + text_of(kIidZorvaBot);
// The automation marshaler, which serves every dual interface.
constexpr const char* kAutomationProxy = "{00020424-0000-0000-C000-000000000046}";

std::vector<Entry> entries(const std::string& path) {
    const std::string clsid = text_of(kClsidZorvaBot);
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    std::vector<Entry> e = {
        {"HKCR\\Zorva.Bot.1", "", "Zorva Bot Class"},
        {"HKCR\\Zorva.Bot.1\\CLSID", "", clsid},
        {"HKCR\\Zorva.Bot", "", "Zorva Bot Class"},
        {"HKCR\\Zorva.Bot\\CLSID", "", clsid},
        {"HKCR\\Zorva.Bot\\CurVer", "", "Zorva.Bot.1"},
        {kClassKey, "", "Zorva Bot Class"},
        {kClassKey + "\\ProgID", "", "Zorva.Bot.1"},
        {kClassKey + "\\VersionIndependentProgID", "", "Zorva.Bot"},
        {kClassKey + "\\InprocServer32", "", path},
        {kClassKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {kClassKey + "\\TypeLib", "", text_of(kLibidZorva)},
        {kTypeLibVersionKey, "", typelib::kLibraryHelp},
        {kTypeLibVersionKey, "Name", typelib::kLibraryName},
        {kTypeLibVersionKey + "\\409\\linux", "", path},
        {kTypeLibVersionKey + "\\FLAGS", "", "0"},
        {kTypeLibVersionKey + "\\HELPDIR", "", folder},
        {kInterfaceKey, "", "IZorvaBot"},
        {kInterfaceKey + "\\ProxyStubClsid32", "", kAutomationProxy},
        {kInterfaceKey + "\\TypeLib", "", text_of(kLibidZorva)},
        {kInterfaceKey + "\\TypeLib", "Version", "1.0"},
    };
    // The library's own description of its types, so that a host can read
    // them without loading the library.
    for (std::uint32_t t = 0; t < typelib::type_count(); ++t) {
        const typelib::TypeDescription& type = typelib::types()[t];
        const std::string key = kTypeLibVersionKey + "\\Types\\" + type.name;
        e.push_back({key, "", text_of(type.guid)});
        if (*type.help) e.push_back({key, "HelpString", type.help});
        for (std::uint32_t m = 0; m < type.memberCount; ++m) {
            const typelib::MemberInfo& member = type.members[m];
            if (type.kind == TypeKind::Enum) {
                e.push_back({key, member.name, std::to_string(member.value)});
            } else if (type.kind == TypeKind::CoClass) {
                e.push_back({key, member.id == 1 ? "Default" : "Implements", member.name});
            } else {
                const char* kind = member.invokeKind == kInvokePropertyPut   ? "\\put"
                                   : member.invokeKind == kInvokePropertyGet ? "\\get"
                                                                              : "";
                const std::string at = key + "\\" + member.name + kind;
                e.push_back({at, "", std::to_string(member.id)});
                e.push_back({at, "HelpString", member.help});
            }
        }
    }
    return e;
}

void report(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "velwin: %s: %s\n", what.c_str(), why.c_str());
}

}  // namespace

}  // namespace velwin

extern "C" {

VELWIN_API velwin::HResult DllRegisterServer() {
    using namespace velwin;
    const std::string path = library_path();
    if (path.empty()) return kFail;
    std::string error;
    const bool ok = registry::update(registry::default_path(), [&](registry::Registry& reg) {
        // A fresh class entry, so nothing of an older registration lingers in it.
        reg.remove_tree(kClassKey);
        reg.remove_tree(kTypeLibVersionKey);
        reg.remove_tree(kInterfaceKey);
        for (const Entry& e : entries(path)) reg.set_value(e.key, e.name, e.data);
        reg.create_key(kClassKey + "\\Programmable");
    }, &error);
    if (!ok) report("registration failed", error);
    return ok ? kOk : kFail;
}

VELWIN_API velwin::HResult DllUnregisterServer() {
    using namespace velwin;
    std::string error;
    const bool ok = registry::update(registry::default_path(), [&](registry::Registry& reg) {
        reg.remove_tree(kClassKey);
        reg.remove_tree(kTypeLibVersionKey);
        reg.remove_tree(kInterfaceKey);
        reg.remove_key_if_empty(kTypeLibKey);
        // The identifier keys may hold entries of others: take only ours.
        const std::vector<Entry> ours = entries(std::string());
        for (auto it = ours.rbegin(); it != ours.rend(); ++it) {
            reg.remove_value(it->key, it->name);
            reg.remove_key_if_empty(it->key);
        }
    }, &error);
    if (!ok) report("unregistration failed", error);
    return ok ? kOk : kFail;
}

}
