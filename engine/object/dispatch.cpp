// ZorvaBot's late-bound face: dispatch ids and calls by id, answered by the
// same members as the function table.
#include "codepage.h"
#include "typeinfo.h"
#include "zorvabot.h"

#include <string>

namespace velwin {

namespace {

// Turns an argument into the string a member takes: strings as they are
// (null stays absent), integers as decimal text, empty as absent.
bool as_text(const Variant& v, std::u16string& holder, const char16_t*& out) {
    switch (v.type) {
        case VarType::String: out = v.str; return true;
        case VarType::Empty: out = nullptr; return true;
        case VarType::Int32: {
            const std::string digits = std::to_string(v.i32);
            holder.assign(digits.begin(), digits.end());
            // The pointer leads into holder, so the caller has to keep holder alive and unchanged
            // while it uses out.
            out = holder.c_str();
            return true;
        }
    }
    return false;
}

void set_int(Variant* result, std::int32_t value) {
    if (result) *result = Variant{VarType::Int32, value, nullptr};
}

// Hands a member's out string to the result, or frees it when nobody takes it.
void set_text(Variant* result, char16_t* text) {
    // With no text the result keeps what it held; Invoke has already reset it to a default
    // Variant.
    if (!text) return;
    if (result)
        *result = Variant{VarType::String, 0, text};
    else
        VelwinFreeString(text);
}

}  // namespace

HResult ZorvaBot::GetTypeInfoCount(std::uint32_t* count) {
    if (!count) return kPointer;
    *count = 1;
    return kOk;
}

HResult ZorvaBot::GetTypeInfo(std::uint32_t index, std::uint32_t, ITypeInfo** out) {
    if (!out) return kPointer;
    *out = nullptr;
    if (index != 0) return kBadIndex;
    *out = typelib::info(1);
    return kOk;
}

HResult ZorvaBot::GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count, std::uint32_t,
                                DispId* ids) {
    if (!(iid == kIidNull)) return kUnknownInterface;
    if (!names || !ids || count == 0) return kInvalidArg;
    return typelib::info(1)->GetIDsOfNames(names, count, ids);
}

HResult ZorvaBot::Invoke(DispId id, const Guid& iid, std::uint32_t, std::uint16_t flags, DispParams* params,
                         Variant* result, std::uint32_t* argError) {
    if (!(iid == kIidNull)) return kUnknownInterface;
    // The flags take part in the lookup because one id can stand for both a read and a write, as
    // with the user name.
    const typelib::MemberInfo* member = typelib::find_member(id, flags);
    if (!member) return kMemberNotFound;
    // Reset before the argument checks, so a call they turn down leaves no old value behind. The
    // two returns above leave the result untouched.
    if (result) *result = Variant{};

    static DispParams none;
    const DispParams& p = params ? *params : none;
    const bool put = member->invokeKind == kInvokePropertyPut;
    // Only a property write names its argument, and only as the value.
    if (p.namedCount > (put ? 1u : 0u)) return kNoNamedArgs;
    // A write may also leave its value unnamed; if it is named, the name has to be the
    // property-put id.
    if (put && p.namedCount == 1 && (!p.named || p.named[0] != kDispIdPropertyPut)) return kNoNamedArgs;
    // The count must match exactly, as there are no optional arguments. The loop below relies on
    // this to stay inside p.args.
    if (p.count != member->paramCount || (p.count && !p.args)) return kBadParamCount;

    // Arguments arrive last first; arg(0) is the member's first parameter.
    std::u16string holders[2];
    // Two slots are enough: no member called below takes more than two strings. The holders live
    // outside the loop because text may point into them until the call is made.
    const char16_t* text[2] = {};
    for (std::uint16_t i = 0; i < member->paramCount; ++i) {
        // For initialize2 with two arguments, parameter 0 is read from args[1] and parameter 1
        // from args[0].
        const std::uint32_t at = p.count - 1 - i;
        if (!as_text(p.args[at], holders[i], text[i])) {
            // Reports the place in the caller's reversed array, not the parameter number: a bad
            // first argument to initialize2 gives 1.
            if (argError) *argError = at;
            return kTypeMismatch;
        }
    }

    std::int32_t number = 0;
    char16_t* out = nullptr;
    HResult hr = kOk;
    // Each case stores its output whatever hr says, so after a failed call the result holds
    // whatever the member left in number or out, which start as 0 and null.
    switch (id) {
        case kDispInitialize: hr = initialize(text[0], &number); set_int(result, number); break;
        case kDispInitialize2: hr = initialize2(text[0], text[1], &number); set_int(result, number); break;
        case kDispLoadvars: hr = loadvars(text[0], &number); set_int(result, number); break;
        case kDispSavevars: hr = savevars(text[0], &number); set_int(result, number); break;
        case kDispRespond: hr = respond(text[0], &out); set_text(result, out); break;
        case kDispStripurl: hr = stripurl(text[0], &out); set_text(result, out); break;
        case kDispState: {
            ZorvaStateEnum state = ZorvaStateUninitialized;
            hr = get_state(&state);
            set_int(result, state);
            break;
        }
        case kDispBotName: hr = get_BotName(&out); set_text(result, out); break;
        case kDispUserName:
            // Decided by the member entry that was found, not by the raw flags. A write produces
            // no value, so the result stays as reset above.
            if (put) {
                hr = put_UserName(text[0]);
            } else {
                hr = get_UserName(&out);
                set_text(result, out);
            }
            break;
        case kDispGetVar: hr = getVar(text[0], &out); set_text(result, out); break;
        default: return kMemberNotFound;
    }
    return hr;
}

}  // namespace velwin

// Releases what a Variant owns and makes it ready for reuse. The string is freed before the reset,
// which overwrites the pointer to it; integers own nothing and are just reset.
extern "C" VELWIN_API void VelwinVariantClear(velwin::Variant* v) {
    if (!v) return;
    if (v->type == velwin::VarType::String) VelwinFreeString(v->str);
    *v = velwin::Variant{};
}
