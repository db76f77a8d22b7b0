/*
 * Converts text between the caller's UTF-16 and the engine's bytes, and defines the memory layout
 * of the strings given to callers. to_engine and from_engine read the same setting to choose UTF-8
 * or Windows-1252, so text has to come back out under the mode it went in. Both outward
 * conversions allocate through VelwinAllocString, and VelwinFreeString releases the result.
 */
#include "codepage.h"

#include "engine_core.h"
#include "unicode.h"

#include "velwin/cp1252.h"
#include "velwin/zorvabot.h"

#include <cstdlib>
#include <new>

namespace velwin {

std::string to_cp1252(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        char16_t c = *p;
        // Reading p[1] stays within the string because *p is not the terminator; a high surrogate
        // at the very end sees 0 there and is converted alone.
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            ++p;  // a pair stands for one character
            out.push_back('?');
            continue;
        }
        out.push_back(cp1252::to_byte(c));
    }
    return out;
}

char16_t* from_cp1252(const std::string& text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        wide.push_back(cp1252::to_unicode(b));
    }
    return VelwinAllocString(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string to_engine(const char16_t* text) {
    return core().settings.standard ? uni::from_utf16(text) : to_cp1252(text);
}

char16_t* from_engine(const std::string& text) {
    if (!core().settings.standard) return from_cp1252(text);
    const std::u16string wide = uni::to_utf16(text);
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
    // The block malloc returned starts at the length header, one 32-bit value before the
    // characters.
    if (text) std::free(reinterpret_cast<std::uint32_t*>(text) - 1);
}

VELWIN_API std::uint32_t VelwinStringLength(const char16_t* text) {
    if (!text) return 0;
    // The header counts bytes without the terminator: "Hi" stores 4 and gives 2. Embedded zeros
    // are counted too.
    return *(reinterpret_cast<const std::uint32_t*>(text) - 1) / sizeof(char16_t);
}

}
