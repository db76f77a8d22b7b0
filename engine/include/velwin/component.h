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

// Asked whether an interface supports error information.
class ISupportErrorInfo : public IUnknown {
public:
    virtual HResult InterfaceSupportsErrorInfo(const Guid& iid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

}  // namespace velwin
