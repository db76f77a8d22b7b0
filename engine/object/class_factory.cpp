/*
 * Hands out one shared factory object that builds bots on request and gives the caller the
 * interface asked for. The reference counts it reports are constants, so Release never destroys
 * it, and LockServer passes lock requests on to the module.
 */
#include "class_factory.h"

#include "module.h"
#include "zorvabot.h"

#include <new>

namespace velwin {

ZorvaBotFactory& ZorvaBotFactory::instance() {
    static ZorvaBotFactory factory;
    return factory;
}

HResult ZorvaBotFactory::QueryInterface(const Guid& iid, void** out) {
    if (!out) return kPointer;
    if (iid == kIidUnknown || iid == kIidClassFactory) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return kOk;
    }
    *out = nullptr;
    return kNoInterface;
}

std::uint32_t ZorvaBotFactory::AddRef() { return 2; }
std::uint32_t ZorvaBotFactory::Release() { return 1; }

HResult ZorvaBotFactory::CreateInstance(IUnknown* outer, const Guid& iid, void** out) {
    if (!out) return kPointer;
    *out = nullptr;
    if (outer) return kNoAggregation;
    auto* bot = new (std::nothrow) ZorvaBot();
    if (!bot) return kOutOfMemory;
    // The object starts with one reference; QueryInterface adds the caller's.
    HResult hr = bot->QueryInterface(iid, out);
    // Drops the starting reference: after a successful QueryInterface only the caller's remains,
    // after a failed one none does.
    bot->Release();
    return hr;
}

HResult ZorvaBotFactory::LockServer(bool lock) {
    module::lock(lock);
    return kOk;
}

}  // namespace velwin
