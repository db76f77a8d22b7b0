/*
 * Puts a reference-counted object in front of the shared engine: text arguments are converted,
 * passed to the engine's functions, and the results converted back. One of the two initialize
 * methods must succeed before the engine is asked for replies or variables are loaded, saved or
 * renamed through this object; until then those calls return kFalse. The last Release saves the
 * session and deletes the object. The module's object count follows construction and destruction,
 * which keeps the library loaded meanwhile.
 */
#include "zorvabot.h"

#include "codepage.h"
#include "engine_core.h"
#include "module.h"
#include "session_retention.h"

namespace velwin {

// The reference count starts at 1, so the creator already owns a reference and must release it.
ZorvaBot::ZorvaBot() { module::object_created(); }

ZorvaBot::~ZorvaBot() { module::object_destroyed(); }

HResult ZorvaBot::QueryInterface(const Guid& iid, void** out) {
    if (!out) return kPointer;
    // All three identifiers give the same address, as COM's identity rule demands for IUnknown.
    // ISupportErrorInfo is a second base and needs its own cast.
    if (iid == kIidUnknown || iid == kIidZorvaBot || iid == kIidDispatch) {
        *out = static_cast<IZorvaBot*>(this);
    } else if (iid == kIidSupportErrorInfo) {
        *out = static_cast<ISupportErrorInfo*>(this);
    } else {
        *out = nullptr;
        return kNoInterface;
    }
    AddRef();
    return kOk;
}

std::uint32_t ZorvaBot::AddRef() { return ++refs_; }

std::uint32_t ZorvaBot::Release() {
    // The result is kept in a local because refs_ no longer exists after the delete below.
    const std::uint32_t left = --refs_;
    if (left == 0) {
        if (state_ == ZorvaStateInitialized) {
            EngineCore& c = core();
            session_save();
            // Closes the message output only if it is still the opening this object made. If this
            // object holds 3 and a later opening made the core's number 4, the stream belongs to
            // that one and stays open.
            if (error_log_generation_ != 0 && c.message_out_generation == error_log_generation_)
                c.message_out.reset();
            error_log_generation_ = 0;
            state_ = ZorvaStateUninitialized;
        }
        delete this;
    }
    return left;
}

HResult ZorvaBot::initialize(const char16_t* text, std::int32_t* retVal) {
    if (retVal) *retVal = 0;
    if (state_ == ZorvaStateInitialized) return kFalse;
    if (!redirect_messages("errors.txt")) return kFalse;
    // Taken right after the redirect, so that Release can tell this opening from a later one.
    error_log_generation_ = core().message_out_generation;
    message("Error log opened\r\n");
    const std::string path = to_cp1252(text);
    if (!path_exists(path)) return kFalse;
    if (!engine_start(path)) return kFalse;
    if (retVal) *retVal = 1;
    // Set only after the engine has started, so a failed attempt can be repeated.
    state_ = ZorvaStateInitialized;
    return kOk;
}

HResult ZorvaBot::initialize2(const char16_t* InitFile, const char16_t* UserFile, std::int32_t* retVal) {
    if (retVal) *retVal = 0;
    if (state_ == ZorvaStateInitialized) return kFalse;
    const std::string init = to_cp1252(InitFile);
    const std::string user = to_cp1252(UserFile);
    // Both files are checked before the engine starts, so a missing user file does not leave it
    // started without its variables.
    if (!path_exists(init) || !path_exists(user)) return kFalse;
    if (!engine_start(init)) return kFalse;
    load_vars(user);
    if (retVal) *retVal = 1;
    state_ = ZorvaStateInitialized;
    return kFalse;  // status 1 even on success; only retVal tells
}

HResult ZorvaBot::loadvars(const char16_t* text, std::int32_t* retVal) {
    if (retVal) *retVal = 0;
    if (state_ != ZorvaStateInitialized) return kFalse;
    const std::string path = to_cp1252(text);
    if (!path_exists(path)) return kFalse;
    load_vars(path);
    if (retVal) *retVal = 1;
    return kOk;
}

HResult ZorvaBot::savevars(const char16_t* text, std::int32_t* retVal) {
    if (retVal) *retVal = 0;
    if (state_ != ZorvaStateInitialized) return kFalse;
    save_vars(to_cp1252(text));
    if (retVal) *retVal = 1;
    return kOk;
}

HResult ZorvaBot::respond(const char16_t* text, char16_t** retText) {
    if (state_ != ZorvaStateInitialized || !text || !retText) return kFalse;
    std::string reply;
    bool ok = false;
    // One try covers the reply, the save and the sweep: an exception in the last two fails the
    // call even when a reply is ready.
    try {
        ok = engine_respond(to_engine(text), reply);
        session_save();
        sweep_sessions_daily(std::time(nullptr));
    } catch (...) {
        ok = false;  // nothing is thrown across the boundary
    }
    if (!ok) {
        // Writes out buffered messages about the failure. Without a message stream, fflush with
        // null flushes every open output stream.
        if (std::FILE* out = core().message_out.get())
            std::fflush(out);
        else
            std::fflush(nullptr);
        return kFalse;
    }
    char16_t* result = from_engine(reply);
    if (!result) return kFalse;
    *retText = result;
    return kOk;
}

HResult ZorvaBot::stripurl(const char16_t* text, char16_t** retText) {
    if (state_ != ZorvaStateInitialized || !text || !retText) return kFalse;
    std::string copy = to_engine(text);
    strip_markup(copy);
    char16_t* result = from_engine(copy);
    if (!result) return kFalse;
    *retText = result;
    return kOk;
}

HResult ZorvaBot::get_state(ZorvaStateEnum* pVal) {
    if (!pVal) return kFalse;
    *pVal = state_;
    return kOk;
}

HResult ZorvaBot::read_variable(const char* name, char16_t** pVal) {
    // A placeholder string is stored first, so the caller has one to free even when the answer is
    // kFalse.
    if (!pVal) return kFalse;
    *pVal = from_cp1252(std::string());
    if (state_ != ZorvaStateInitialized) return kFalse;
    std::optional<std::string> value = var_get(name);
    if (!value) return kFalse;
    // The placeholder is released before its pointer is overwritten, or it would leak.
    VelwinFreeString(*pVal);
    *pVal = from_engine(*value);
    return kOk;
}

HResult ZorvaBot::get_BotName(char16_t** pVal) { return read_variable("botname", pVal); }

HResult ZorvaBot::get_UserName(char16_t** pVal) { return read_variable("name", pVal); }

HResult ZorvaBot::put_UserName(const char16_t* newVal) {
    if (state_ != ZorvaStateInitialized) return kFalse;
    // A string view cannot be built from a null pointer, hence the test. The engine gets the name
    // both in UTF-16 and in its own encoding.
    set_user_name(newVal ? std::u16string_view(newVal) : std::u16string_view(), to_engine(newVal));
    return kOk;
}

HResult ZorvaBot::getVar(const char16_t* Name, char16_t** pValue) {
    if (!pValue) return kFalse;
    // A variable that is not set still gives kOk and an empty text, while get_BotName and
    // get_UserName answer kFalse for it.
    std::optional<std::string> value = var_get(to_engine(Name));
    *pValue = from_engine(value ? *value : std::string());
    return kOk;
}

HResult ZorvaBot::InterfaceSupportsErrorInfo(const Guid& iid) {
    return iid == kIidZorvaBot ? kOk : kFalse;
}

}  // namespace velwin
