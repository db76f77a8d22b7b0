// The component registry file: what parses must be written back as text
// that parses to the same registry, and lookups of what was read must find it.
#include "velwin/registry.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "registry: %s: %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using velwin::registry::Registry;
    Registry reg;
    std::string error;
    if (!reg.parse(std::string(reinterpret_cast<const char*>(data), size), &error)) {
        if (error.empty()) fail("refused without a reason", "");
        return 0;
    }
    const std::string written = reg.text();
    Registry again;
    if (!again.parse(written, &error)) fail("its own text does not parse", error);
    if (again.text() != written) fail("its own text reads back differently", written);

    for (const auto& key : reg.keys()) {
        if (!reg.has_key(key.path)) fail("key not found", key.path);
        // A key written twice by hand is looked up by its first entry.
        if (reg.key(key.path) != &key) continue;
        for (const auto& value : key.values)
            if (!reg.value(key.path, value.name)) fail("value not found", key.path + " " + value.name);
    }
    if (!reg.keys().empty()) {
        const std::string first = reg.keys().front().path;
        reg.set_value(first, "ThreadingModel", "Both");
        reg.remove_tree(first);
        if (reg.has_key(first) || reg.has_subkeys(first)) fail("removed key still there", first);
    }
    return 0;
}
