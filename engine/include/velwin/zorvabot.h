// The engine object's interface, IZorvaBot, and the library's entry points.
//
// Text goes in as null-terminated UTF-16 (`const char16_t*`; a null pointer
// is an absent string, which counts as empty unless a member says otherwise)
// and is turned into Windows-1252 inside. Text comes out as a new string the
// caller owns and frees with VelwinFreeString; a member that writes an out
// string does not free what the pointer held before. Every member returns
// 0 (done) or 1 (not done); outcomes travel in the out-parameters.
#pragma once

#include "velwin/component.h"

namespace velwin {

// {BDF19978-5BF9-11D4-A55D-0050041B91FF}
inline constexpr Guid kClsidZorvaBot{0xBDF19978, 0x5BF9, 0x11D4, {0xA5, 0x5D, 0x00, 0x50, 0x04, 0x1B, 0x91, 0xFF}};
// {BDF19977-5BF9-11D4-A55D-0050041B91FF}
inline constexpr Guid kIidZorvaBot{0xBDF19977, 0x5BF9, 0x11D4, {0xA5, 0x5D, 0x00, 0x50, 0x04, 0x1B, 0x91, 0xFF}};
// {BDF1996B-5BF9-11D4-A55D-0050041B91FF}
inline constexpr Guid kLibidZorva{0xBDF1996B, 0x5BF9, 0x11D4, {0xA5, 0x5D, 0x00, 0x50, 0x04, 0x1B, 0x91, 0xFF}};
// {F1D60880-63E0-11D4-A55F-0050041B91FF}
inline constexpr Guid kGuidZorvaStateEnum{0xF1D60880, 0x63E0, 0x11D4, {0xA5, 0x5F, 0x00, 0x50, 0x04, 0x1B, 0x91, 0xFF}};

inline constexpr const char* kProgIdZorvaBot = "Zorva.Bot";
inline constexpr const char* kProgIdZorvaBotVersioned = "Zorva.Bot.1";
inline constexpr std::uint32_t kLcidEnglishUs = 0x409;

// Dispatch ids of IZorvaBot's members.
enum ZorvaDispId : DispId {
    kDispInitialize = 1,
    kDispInitialize2 = 2,
    kDispLoadvars = 3,
    kDispSavevars = 4,
    kDispRespond = 5,
    kDispStripurl = 6,
    kDispState = 7,
    kDispBotName = 8,
    kDispUserName = 9,
    kDispGetVar = 10,
};

enum ZorvaStateEnum : std::int32_t {
    ZorvaStateUninitialized = 0,
    ZorvaStateInitialized = 1,
};

// A dual interface: its members are reached through the function table
// below or by dispatch id through IDispatch.
class IZorvaBot : public IDispatch {
public:
    virtual HResult initialize(const char16_t* text, std::int32_t* retVal) = 0;
    virtual HResult initialize2(const char16_t* InitFile, const char16_t* UserFile, std::int32_t* retVal) = 0;
    virtual HResult loadvars(const char16_t* text, std::int32_t* retVal) = 0;
    virtual HResult savevars(const char16_t* text, std::int32_t* retVal) = 0;
    virtual HResult respond(const char16_t* text, char16_t** retText) = 0;
    virtual HResult stripurl(const char16_t* text, char16_t** retText) = 0;
    virtual HResult get_state(ZorvaStateEnum* pVal) = 0;
    virtual HResult get_BotName(char16_t** pVal) = 0;
    virtual HResult get_UserName(char16_t** pVal) = 0;
    virtual HResult put_UserName(const char16_t* newVal) = 0;
    virtual HResult getVar(const char16_t* Name, char16_t** pValue) = 0;

protected:
    ~IZorvaBot() = default;
};

}  // namespace velwin

extern "C" {
// Hands out the class object for `clsid` (only ZorvaBot's) as `iid`.
VELWIN_API velwin::HResult DllGetClassObject(const velwin::Guid& clsid, const velwin::Guid& iid, void** out);
// 0 when no object and no lock is alive, else 1.
VELWIN_API velwin::HResult DllCanUnloadNow();

// Strings handed out by the library: a length-prefixed UTF-16 buffer, also
// null-terminated. Free them with VelwinFreeString (null is allowed).
VELWIN_API char16_t* VelwinAllocString(const char16_t* text, std::uint32_t length);
VELWIN_API void VelwinFreeString(char16_t* text);
VELWIN_API std::uint32_t VelwinStringLength(const char16_t* text);

// Writes or removes the component's entries in the per-user registry
// (see velwin/registry.h); 0 on success, else a failure code.
VELWIN_API velwin::HResult DllRegisterServer();
VELWIN_API velwin::HResult DllUnregisterServer();

// The engine's oldest notice for the operator as a new string, or null when
// there is none; call it after each call until it gives null.
VELWIN_API char16_t* VelwinTakeNotice();

// Frees what a variant owns and leaves it empty (null is allowed).
VELWIN_API void VelwinVariantClear(velwin::Variant* v);

using DllGetClassObjectFn = velwin::HResult (*)(const velwin::Guid&, const velwin::Guid&, void**);
using DllCanUnloadNowFn = velwin::HResult (*)();
using VelwinFreeStringFn = void (*)(char16_t*);
using VelwinAllocStringFn = char16_t* (*)(const char16_t*, std::uint32_t);
using VelwinVariantClearFn = void (*)(velwin::Variant*);
using DllRegisterServerFn = velwin::HResult (*)();
using VelwinTakeNoticeFn = char16_t* (*)();
using DllUnregisterServerFn = velwin::HResult (*)();
}
