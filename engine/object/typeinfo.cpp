/*
 * Describes the engine's types in constant tables and answers questions about them in two ways.
 * Static TypeInfo and TypeLib objects hand the rows out through the type information interfaces,
 * while find_member, id_of and param_id_of search the rows directly. A type's position in kTypes
 * is its index throughout: a TypeInfo holds one, and info() turns it back into the object. The
 * tables do not change, so calls may come in any order.
 */
#include "typeinfo.h"

#include "codepage.h"

namespace velwin::typelib {

namespace {

// Short names for the table below. find_member tests them as bits, so one call may ask for several
// kinds at once.
constexpr std::uint16_t kGet = kInvokePropertyGet;
constexpr std::uint16_t kPut = kInvokePropertyPut;
constexpr std::uint16_t kMethod = kInvokeMethod;

// The second field is the id that id_of returns, 0 and 1 here; the enumeration value itself is the
// last field, which GetMemberDesc passes on.
constexpr MemberInfo kStateValues[] = {
    {"ZorvaStateUninitialized", 0, 0, VarType::Int32, {}, 0, "", ZorvaStateUninitialized},
    {"ZorvaStateInitialized", 1, 0, VarType::Int32, {}, 0, "", ZorvaStateInitialized},
};

// Function-table order; the two UserName entries share their id.
constexpr MemberInfo kBotMembers[] = {
    {"initialize", kDispInitialize, kMethod, VarType::Int32, {"text"}, 1, "method initialize", 0},
    {"initialize2", kDispInitialize2, kMethod, VarType::Int32, {"InitFile", "UserFile"}, 2, "method initialize", 0},
    {"loadvars", kDispLoadvars, kMethod, VarType::Int32, {"text"}, 1, "method loadvars", 0},
    {"savevars", kDispSavevars, kMethod, VarType::Int32, {"text"}, 1, "method savevars", 0},
    {"respond", kDispRespond, kMethod, VarType::String, {"text"}, 1, "method respond", 0},
    {"stripurl", kDispStripurl, kMethod, VarType::String, {"text"}, 1, "method stripurl", 0},
    {"state", kDispState, kGet, VarType::Int32, {}, 0, "property state", 0},
    {"BotName", kDispBotName, kGet, VarType::String, {}, 0, "property BotName", 0},
    {"UserName", kDispUserName, kGet, VarType::String, {}, 0, "property UserName", 0},
    {"UserName", kDispUserName, kPut, VarType::Empty, {"newVal"}, 1, "property UserName", 0},
    {"getVar", kDispGetVar, kMethod, VarType::String, {"Name"}, 1, "method getVar", 0},
};

constexpr MemberInfo kClassMembers[] = {
    {"IZorvaBot", 1, 0, VarType::Empty, {}, 0, "", 0},  // id 1: the default interface
};

// The order is fixed: zorva_bot_interface() takes entry 1 and g_infos pairs with the entries by
// position. The last number is set by hand and must equal the length of the member table, 11 for
// kBotMembers, because the lookups loop up to it.
constexpr TypeDescription kTypes[] = {
    {kGuidZorvaStateEnum, TypeKind::Enum, "ZorvaStateEnum", "", kStateValues, 2},
    {kIidZorvaBot, TypeKind::Dispatch, "IZorvaBot", "IZorvaBot Interface", kBotMembers, 11},
    {kClsidZorvaBot, TypeKind::CoClass, "ZorvaBot", "Zorva Bot Class", kClassMembers, 1},
};

// Folds only A to Z on both sides, so the result does not depend on the locale. A null name
// matches nothing.
bool same_ascii(const char* a, const char16_t* b) {
    if (!b) return false;
    for (; *a && *b; ++a, ++b) {
        char16_t x = static_cast<unsigned char>(*a), y = *b;
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter text, so both must have ended: "state" against
    // "stat" stops with an e left over and fails.
    return *a == 0 && *b == 0;
}

// The result is the same kind of string that ZorvaBot::read_variable releases with
// VelwinFreeString.
char16_t* text(const char* s) { return from_cp1252(s); }

class TypeLib;

// The type library and its infos are static, like the class object: their
// reference counts do nothing.
class TypeInfo final : public ITypeInfo {
public:
    explicit TypeInfo(std::uint32_t index) : index_(index) {}

    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kPointer;
        *out = (iid == kIidUnknown || iid == kIidTypeInfo) ? static_cast<ITypeInfo*>(this) : nullptr;
        return *out ? kOk : kNoInterface;
    }
    // Fixed answers: Release does not report 0, so a caller that watches the count does not take
    // the static object for destroyed.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HResult GetTypeAttr(TypeAttr* out) override {
        if (!out) return kPointer;
        const TypeDescription& t = kTypes[index_];
        *out = TypeAttr{t.guid, t.kind, kLcidEnglishUs, kMajor, kMinor, t.memberCount};
        return kOk;
    }

    HResult GetMemberDesc(std::uint32_t index, MemberDesc* out) override {
        if (!out) return kPointer;
        const TypeDescription& t = kTypes[index_];
        // For IZorvaBot the valid indexes are 0 to 10, where 8 and 9 are the read and write rows
        // of UserName.
        if (index >= t.memberCount) return kBadIndex;
        const MemberInfo& m = t.members[index];
        *out = MemberDesc{m.id, m.invokeKind, m.paramCount, m.result, m.value};
        return kOk;
    }

    // kMemberIdNil asks about the type itself, another id about a member. Both outputs are
    // optional and stay untouched when the id is not found.
    HResult GetDocumentation(DispId id, char16_t** name, char16_t** help) override {
        const TypeDescription& t = kTypes[index_];
        const char* n = nullptr;
        const char* h = nullptr;
        if (id == kMemberIdNil) {
            n = t.name;
            h = t.help;
        } else {
            // The search ends at the first hit, so the id shared by the UserName rows gives the
            // read row; both carry the same name and help.
            for (std::uint32_t i = 0; i < t.memberCount && !n; ++i)
                if (t.members[i].id == id) n = t.members[i].name, h = t.members[i].help;
        }
        if (!n) return kElementNotFound;
        if (name) *name = text(n);
        if (help) *help = text(h);
        return kOk;
    }

    // The first name is the member and the others are its parameters. For "initialize2" and
    // "UserFile" the ids become kDispInitialize2 and 1, the parameter's position.
    HResult GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DispId* ids) override {
        if (!names || !ids || count == 0) return kInvalidArg;
        const TypeDescription& t = kTypes[index_];
        ids[0] = id_of(t, names[0]);
        bool all = ids[0] != kDispIdUnknown;
        for (std::uint32_t i = 1; i < count; ++i) {
            // After the first unknown name the remaining ids are set without a lookup, so every
            // slot is written even when the call fails.
            ids[i] = all ? param_id_of(t, ids[0], names[i]) : kDispIdUnknown;
            all = all && ids[i] != kDispIdUnknown;
        }
        return all ? kOk : kUnknownName;
    }

    HResult GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) override {
        if (lib) *lib = library();
        if (index) *index = index_;
        return kOk;
    }

private:
    std::uint32_t index_;
};

// One object per kTypes entry, holding its own position. info() checks against type_count(), which
// follows kTypes, so a new type needs an entry here too, or this array would be read past its end.
TypeInfo g_infos[] = {TypeInfo(0), TypeInfo(1), TypeInfo(2)};

class TypeLib final : public ITypeLib {
public:
    HResult QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kPointer;
        *out = (iid == kIidUnknown || iid == kIidTypeLib) ? static_cast<ITypeLib*>(this) : nullptr;
        return *out ? kOk : kNoInterface;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    std::uint32_t GetTypeInfoCount() override { return type_count(); }

    HResult GetTypeInfo(std::uint32_t index, ITypeInfo** out) override {
        if (!out) return kPointer;
        *out = info(index);
        // info() gives null for an index past the last type, and that becomes the error.
        return *out ? kOk : kElementNotFound;
    }

    HResult GetTypeInfoOfGuid(const Guid& guid, ITypeInfo** out) override {
        if (!out) return kPointer;
        *out = nullptr;
        for (std::uint32_t i = 0; i < type_count(); ++i)
            if (kTypes[i].guid == guid) *out = info(i);
        return *out ? kOk : kElementNotFound;
    }

    HResult GetLibAttr(LibAttr* out) override {
        if (!out) return kPointer;
        *out = LibAttr{kLibidZorva, kLcidEnglishUs, kMajor, kMinor};
        return kOk;
    }

    HResult GetDocumentation(std::int32_t index, char16_t** name, char16_t** help) override {
        // Here -1 stands for the library itself, while 0 and up select a type.
        if (index == -1) {
            if (name) *name = text(kLibraryName);
            if (help) *help = text(kLibraryHelp);
            return kOk;
        }
        if (index < 0 || static_cast<std::uint32_t>(index) >= type_count()) return kElementNotFound;
        return g_infos[index].GetDocumentation(kMemberIdNil, name, help);
    }
};

TypeLib g_library;

}  // namespace

const TypeDescription* types() { return kTypes; }
std::uint32_t type_count() { return sizeof kTypes / sizeof kTypes[0]; }
const TypeDescription& zorva_bot_interface() { return kTypes[1]; }

// The first pass wants a row whose own kind is among the flags: for kDispUserName,
// kInvokePropertyPut picks the write row and kInvokePropertyGet the read row.
const MemberInfo* find_member(DispId id, std::uint16_t flags) {
    for (const MemberInfo& m : kBotMembers)
        if (m.id == id && (m.invokeKind & flags)) return &m;
    // A read property may also be called like a method.
    if (flags & kMethod)
        for (const MemberInfo& m : kBotMembers)
            if (m.id == id && m.invokeKind == kGet) return &m;
    return nullptr;
}

// The first match wins. Both UserName rows give the same id, and it is find_member that tells them
// apart by kind.
DispId id_of(const TypeDescription& type, const char16_t* name) {
    for (std::uint32_t i = 0; i < type.memberCount; ++i)
        if (same_ascii(type.members[i].name, name)) return type.members[i].id;
    return kDispIdUnknown;
}

DispId param_id_of(const TypeDescription& type, DispId member, const char16_t* name) {
    for (std::uint32_t i = 0; i < type.memberCount; ++i) {
        const MemberInfo& m = type.members[i];
        // The search goes on after a matching row without the parameter, because ids repeat: the
        // read row of UserName has none, and "newVal" is found at position 0 of the write row.
        if (m.id != member) continue;
        for (std::uint16_t p = 0; p < m.paramCount; ++p)
            if (same_ascii(m.params[p], name)) return p;
    }
    return kDispIdUnknown;
}

ITypeLib* library() { return &g_library; }

ITypeInfo* info(std::uint32_t index) { return index < type_count() ? &g_infos[index] : nullptr; }

}  // namespace velwin::typelib
