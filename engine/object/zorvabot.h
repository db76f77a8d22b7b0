// ZorvaBot: the engine object. A thin layer over the process-wide engine
// core: it keeps its own two-valued state, converts text between UTF-16 and
// Windows-1252 and forwards each call. Created by ZorvaBotFactory; deletes
// itself when its last reference is released.
#pragma once

#include "velwin/zorvabot.h"

#include <atomic>

namespace velwin {

class ZorvaBot final : public IZorvaBot, public ISupportErrorInfo {
public:
    ZorvaBot();

    HResult QueryInterface(const Guid& iid, void** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    HResult initialize(const char16_t* text, std::int32_t* retVal) override;
    HResult initialize2(const char16_t* InitFile, const char16_t* UserFile, std::int32_t* retVal) override;
    HResult loadvars(const char16_t* text, std::int32_t* retVal) override;
    HResult savevars(const char16_t* text, std::int32_t* retVal) override;
    HResult respond(const char16_t* text, char16_t** retText) override;
    HResult stripurl(const char16_t* text, char16_t** retText) override;
    HResult get_state(ZorvaStateEnum* pVal) override;
    HResult get_BotName(char16_t** pVal) override;
    HResult get_UserName(char16_t** pVal) override;
    HResult put_UserName(const char16_t* newVal) override;
    HResult getVar(const char16_t* Name, char16_t** pValue) override;

    HResult GetTypeInfoCount(std::uint32_t* count) override;
    HResult GetTypeInfo(std::uint32_t index, std::uint32_t lcid, ITypeInfo** out) override;
    HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count, std::uint32_t lcid,
                          DispId* ids) override;
    HResult Invoke(DispId id, const Guid& iid, std::uint32_t lcid, std::uint16_t flags, DispParams* params,
                   Variant* result, std::uint32_t* argError) override;

    HResult InterfaceSupportsErrorInfo(const Guid& iid) override;

private:
    ~ZorvaBot();
    HResult read_variable(const char* name, char16_t** pVal);

    std::atomic<std::uint32_t> refs_{1};
    ZorvaStateEnum state_ = ZorvaStateUninitialized;
    // Which opening of the core's message output is this object's error log
    // (the core owns the stream); 0 when it opened none.
    unsigned error_log_generation_ = 0;
};

}  // namespace velwin
