#include "codepage.h"

#include "velwin/zorvabot.h"

#include <cstdlib>
#include <new>

namespace velwin {

namespace {

// Windows-1252 bytes 0x80..0x9F; the five unused bytes map to the C1 code
// point of the same value, as the system conversion does.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char to_byte(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return static_cast<char>(0x80 + i);
    return '?';
}

}  // namespace

std::string to_cp1252(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        char16_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            ++p;  // a pair stands for one character
            out.push_back('?');
            continue;
        }
        out.push_back(to_byte(c));
    }
    return out;
}

char16_t* from_cp1252(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        wide.push_back(b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : static_cast<char16_t>(b));
    }
    return VelwinAllocString(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

}  // namespace velwin

extern "C" {

VELWIN_API char16_t* VelwinAllocString(const char16_t* text, std::uint32_t length) {
    // [32-bit length in bytes][characters][terminating 0]
    void* block = std::malloc(sizeof(std::uint32_t) + (static_cast<std::size_t>(length) + 1) * sizeof(char16_t));
    if (!block) return nullptr;
    auto* header = static_cast<std::uint32_t*>(block);
    *header = length * static_cast<std::uint32_t>(sizeof(char16_t));
    auto* chars = reinterpret_cast<char16_t*>(header + 1);
    for (std::uint32_t i = 0; i < length; ++i) chars[i] = text ? text[i] : u'\0';
    chars[length] = u'\0';
    return chars;
}

VELWIN_API void VelwinFreeString(char16_t* text) {
    if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

VELWIN_API std::uint32_t VelwinStringLength(const char16_t* text) {
    if (!text) return 0;
    return *(reinterpret_cast<const std::uint32_t*>(text) - 1) / sizeof(char16_t);
}

}
