// The class object that creates ZorvaBot instances. One static instance
// lives for the life of the library; its references only count as locks
// through LockServer.
#pragma once

#include "velwin/zorvabot.h"

namespace velwin {

class ZorvaBotFactory final : public IClassFactory {
public:
    static ZorvaBotFactory& instance();

    HResult QueryInterface(const Guid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) override;
    HResult LockServer(bool lock) override;

private:
    ZorvaBotFactory() = default;
};

}  // namespace velwin
