// A small component layer shared by hosts and the engine library: class and
// interface identifiers, a reference-counted base interface and the class
// factory. Objects cross the library boundary only as these interfaces;
// no exceptions and no standard-library types travel across it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(VELWIN_BUILDING)
#define VELWIN_API __attribute__((visibility("default")))
#else
#define VELWIN_API
#endif

namespace velwin {

using HResult = std::int32_t;

inline constexpr HResult kOk = 0;     // done
inline constexpr HResult kFalse = 1;  // not done (a success code: no error is raised)
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);
inline constexpr HResult kNoInterface = static_cast<HResult>(0x80004002u);
inline constexpr HResult kPointer = static_cast<HResult>(0x80004003u);
inline constexpr HResult kOutOfMemory = static_cast<HResult>(0x8007000Eu);
inline constexpr HResult kNoAggregation = static_cast<HResult>(0x80040110u);
inline constexpr HResult kClassNotAvailable = static_cast<HResult>(0x80040111u);

// A 128-bit identifier written as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    friend bool operator==(const Guid& a, const Guid& b) {
        return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
               std::memcmp(a.data4, b.data4, 8) == 0;
    }

    // Parses the braced form (braces optional, hex digits of either case).
    static bool parse(const char* text, Guid& out) {
        if (!text) return false;
        const char* p = text;
        const bool braced = *p == '{';
        if (braced) ++p;
        auto hex = [&](int digits, std::uint64_t& v) {
            v = 0;
            for (int i = 0; i < digits; ++i, ++p) {
                char c = *p;
                int d = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
                if (d < 0) return false;
                v = v * 16 + static_cast<std::uint64_t>(d);
            }
            return true;
        };
        auto dash = [&] { return *p++ == '-'; };
        std::uint64_t a, b, c, d, e;
        if (!hex(8, a) || !dash() || !hex(4, b) || !dash() || !hex(4, c) || !dash() || !hex(4, d) ||
            !dash() || !hex(12, e))
            return false;
        if (braced && *p++ != '}') return false;
        if (*p != '\0') return false;
        out.data1 = static_cast<std::uint32_t>(a);
        out.data2 = static_cast<std::uint16_t>(b);
        out.data3 = static_cast<std::uint16_t>(c);
        out.data4[0] = static_cast<std::uint8_t>(d >> 8);
        out.data4[1] = static_cast<std::uint8_t>(d);
        for (int i = 0; i < 6; ++i) out.data4[2 + i] = static_cast<std::uint8_t>(e >> (8 * (5 - i)));
        return true;
    }

    // Braced upper-case form; `out` holds at least 39 characters.
    void format(char out[39]) const {
        std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(data1), data2, data3, data4[0], data4[1], data4[2],
                      data4[3], data4[4], data4[5], data4[6], data4[7]);
    }
};

// {00000000-0000-0000-C000-000000000046}
inline constexpr Guid kIidUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr Guid kIidClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr Guid kIidDispatch{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020401-0000-0000-C000-000000000046}
inline constexpr Guid kIidTypeInfo{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {00020402-0000-0000-C000-000000000046}
inline constexpr Guid kIidTypeLib{0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The null identifier, which Invoke and GetIDsOfNames expect as `iid`.
inline constexpr Guid kIidNull{};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr Guid kIidSupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B,
                                           {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// Reference-counted base of every interface. A reference obtained from
// QueryInterface or CreateInstance belongs to the caller, who Releases it.
class IUnknown {
public:
    virtual HResult QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    // `outer` must be null: aggregation is not supported.
    virtual HResult CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual HResult LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// Dispatch (late-bound calls by member id) -----------------------------------

using DispId = std::int32_t;
inline constexpr DispId kDispIdUnknown = -1;      // a name GetIDsOfNames did not know
inline constexpr DispId kDispIdPropertyPut = -3;  // the named argument of a property write
inline constexpr DispId kMemberIdNil = -1;        // "the type itself" in type information

inline constexpr HResult kInvalidArg = static_cast<HResult>(0x80070057u);
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kUnknownInterface = static_cast<HResult>(0x80020001u);
inline constexpr HResult kMemberNotFound = static_cast<HResult>(0x80020003u);
inline constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005u);
inline constexpr HResult kUnknownName = static_cast<HResult>(0x80020006u);
inline constexpr HResult kNoNamedArgs = static_cast<HResult>(0x80020007u);
inline constexpr HResult kBadVarType = static_cast<HResult>(0x80020008u);
inline constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000Eu);
inline constexpr HResult kParamNotOptional = static_cast<HResult>(0x8002000Fu);
inline constexpr HResult kBadIndex = static_cast<HResult>(0x8002000Bu);
inline constexpr HResult kElementNotFound = static_cast<HResult>(0x8002802Bu);

// How Invoke calls a member (the values may be or-ed together by a caller
// that does not know whether a name is a method or a property).
enum InvokeKind : std::uint16_t {
    kInvokeMethod = 1,
    kInvokePropertyGet = 2,
    kInvokePropertyPut = 4,
};

enum class VarType : std::uint16_t {
    Empty = 0,
    Int32 = 3,
    String = 8,
};

// A small variant: empty, a 32-bit integer or a string. A String variant
// owns its text (allocated with VelwinAllocString; a null pointer is an
// absent string); clear it with VelwinVariantClear. Arguments stay owned by
// the caller; a result is owned by the caller once Invoke returns.
struct Variant {
    VarType type = VarType::Empty;
    std::int32_t i32 = 0;
    char16_t* str = nullptr;
};

// Arguments of one call, last argument first (args[0] is the last one).
// A property write passes its value as one named argument, kDispIdPropertyPut.
struct DispParams {
    Variant* args = nullptr;
    std::uint32_t count = 0;
    const DispId* named = nullptr;
    std::uint32_t namedCount = 0;
};

class ITypeInfo;

class IDispatch : public IUnknown {
public:
    // 1 when the object offers type information, else 0.
    virtual HResult GetTypeInfoCount(std::uint32_t* count) = 0;
    virtual HResult GetTypeInfo(std::uint32_t index, std::uint32_t lcid, ITypeInfo** out) = 0;
    // names[0] is a member name and names[1..] its parameter names, each
    // compared without regard to letter case. Unknown names get
    // kDispIdUnknown and the call answers kUnknownName.
    virtual HResult GetIDsOfNames(const Guid& iid, const char16_t* const* names, std::uint32_t count,
                                  std::uint32_t lcid, DispId* ids) = 0;
    // Calls a member by id. The member's own status (0 or 1) comes back
    // as it is; `result` (may be null) receives its out-and-return value.
    // On a bad argument `argError` (may be null) names its index in args.
    virtual HResult Invoke(DispId id, const Guid& iid, std::uint32_t lcid, std::uint16_t flags, DispParams* params,
                           Variant* result, std::uint32_t* argError) = 0;

protected:
    ~IDispatch() = default;
};

// Type information -----------------------------------------------------------

enum class TypeKind : std::int32_t {
    Enum = 0,
    Dispatch = 4,
    CoClass = 5,
};

struct TypeAttr {
    Guid guid;
    TypeKind kind = TypeKind::Enum;
    std::uint32_t lcid = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    std::uint32_t memberCount = 0;  // members, enumeration values or implemented interfaces
};

// One member of an interface, one value of an enumeration, or (for a
// class) one interface it implements (`id` 1 marks the default one).
struct MemberDesc {
    DispId id = 0;
    std::uint16_t invokeKind = 0;  // 0 for enumeration values and class entries
    std::uint16_t paramCount = 0;
    VarType resultType = VarType::Empty;
    std::int32_t value = 0;  // enumeration values
};

struct LibAttr {
    Guid guid;
    std::uint32_t lcid = 0;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
};

class ITypeLib;

class ITypeInfo : public IUnknown {
public:
    virtual HResult GetTypeAttr(TypeAttr* out) = 0;
    virtual HResult GetMemberDesc(std::uint32_t index, MemberDesc* out) = 0;
    // Name and help string of a member (by id), or of the type itself for
    // kMemberIdNil. Either out pointer may be null; strings belong to the caller.
    virtual HResult GetDocumentation(DispId id, char16_t** name, char16_t** helpString) = 0;
    virtual HResult GetIDsOfNames(const char16_t* const* names, std::uint32_t count, DispId* ids) = 0;
    virtual HResult GetContainingTypeLib(ITypeLib** lib, std::uint32_t* index) = 0;

protected:
    ~ITypeInfo() = default;
};

class ITypeLib : public IUnknown {
public:
    virtual std::uint32_t GetTypeInfoCount() = 0;
    virtual HResult GetTypeInfo(std::uint32_t index, ITypeInfo** out) = 0;
    virtual HResult GetTypeInfoOfGuid(const Guid& guid, ITypeInfo** out) = 0;
    virtual HResult GetLibAttr(LibAttr* out) = 0;
    // For the library itself pass index -1.
    virtual HResult GetDocumentation(std::int32_t index, char16_t** name, char16_t** helpString) = 0;

protected:
    ~ITypeLib() = default;
};

// Asked whether an interface supports error information.
class ISupportErrorInfo : public IUnknown {
public:
    virtual HResult InterfaceSupportsErrorInfo(const Guid& iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

}  // namespace velwin
