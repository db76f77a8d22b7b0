// The type library COM_ZORVALib carried inside the engine library: one
// table that describes ZorvaStateEnum, IZorvaBot and the ZorvaBot class.
// Dispatch finds members and their ids here, type information hands it out
// and registration writes it to the registry.
#pragma once

#include "velwin/zorvabot.h"

#include <cstdint>

namespace velwin::typelib {

struct MemberInfo {
    const char* name;
    DispId id;
    std::uint16_t invokeKind;  // 0 for enumeration values and class entries
    VarType result;
    const char* params[2];
    std::uint16_t paramCount;
    const char* help;
    std::int32_t value;  // enumeration values
};

struct TypeDescription {
    Guid guid;
    TypeKind kind;
    const char* name;
    const char* help;
    const MemberInfo* members;
    std::uint32_t memberCount;
};

inline constexpr const char* kLibraryName = "COM_ZORVALib";
inline constexpr const char* kLibraryHelp = "ZorvaBot 1.0 Type Library";
inline constexpr std::uint16_t kMajor = 1;
inline constexpr std::uint16_t kMinor = 0;

// ZorvaStateEnum, IZorvaBot, ZorvaBot, in this order.
const TypeDescription* types();
std::uint32_t type_count();
const TypeDescription& zorva_bot_interface();

// The member of IZorvaBot with this id that answers to one of `flags`, or null.
const MemberInfo* find_member(DispId id, std::uint16_t flags);
// Case-insensitive lookup of a member name in a type; -1 when unknown.
DispId id_of(const TypeDescription& type, const char16_t* name);
// Case-insensitive lookup of a parameter name among the members named
// like `member`; -1 when unknown.
DispId param_id_of(const TypeDescription& type, DispId member, const char16_t* name);

// Hands out the type library or one of its type infos (static objects).
ITypeLib* library();
ITypeInfo* info(std::uint32_t index);

}  // namespace velwin::typelib
