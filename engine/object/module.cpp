// The library's entry points and its count of live objects and locks.
#include "module.h"

#include "class_factory.h"

#include <atomic>

namespace velwin::module {

namespace {
// Atomic because objects and locks may be counted from several threads at once.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
}  // namespace

void object_created() { ++g_objects; }
void object_destroyed() { --g_objects; }
void lock(bool on) {
    if (on)
        ++g_locks;
    else if (g_locks > 0)
        --g_locks;
}
// One live object or one lock is enough to keep the library loaded; both counts must be 0 before
// DllCanUnloadNow answers kOk.
bool in_use() { return g_objects.load() > 0 || g_locks.load() > 0; }

}  // namespace velwin::module

extern "C" {

VELWIN_API velwin::HResult DllGetClassObject(const velwin::Guid& clsid, const velwin::Guid& iid, void** out) {
    if (!out) return velwin::kPointer;
    *out = nullptr;
    // The output is already null here, so a refused class does not leave an old pointer with the
    // caller.
    if (!(clsid == velwin::kClsidZorvaBot)) return velwin::kClassNotAvailable;
    return velwin::ZorvaBotFactory::instance().QueryInterface(iid, out);
}

VELWIN_API velwin::HResult DllCanUnloadNow() {
    return velwin::module::in_use() ? velwin::kFalse : velwin::kOk;
}

}
