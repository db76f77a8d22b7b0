#include "textcodec.h"

#include <array>

namespace velwin::import {
namespace {

using namespace std::string_view_literals;

// Code points of the bytes 0x80..0x9F in Windows-1252; 0 marks the five
// bytes the code page leaves undefined (decoded as the C1 control of the
// same value, which the encoder later drops).
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t cp1252ToUnicode(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        char32_t cp = kHigh[b - 0x80];
        return cp ? cp : b;
    }
    return b;
}

// Base letters of U+0100..U+017F; '\0' marks letters Windows-1252 has itself
// and the two ligatures handled apart.
constexpr std::string_view kLatinExtA = "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi\0\0"
                                        "JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo\0\0RrRrRrSsSsSs\0\0"
                                        "TtTtTtUuUuUuUuUuUuWwYy\0ZzZz\0\0s"sv;
static_assert(kLatinExtA.size() == 0x80);

// Returns the transliteration of a code point without a single-byte form, or
// nullptr when there is none.
const char* transliterate(char32_t cp) {
    static thread_local char buf[3];
    if (cp >= 0x100 && cp <= 0x17F) {
        if (cp == 0x132) return "IJ";
        if (cp == 0x133) return "ij";
        char c = kLatinExtA[cp - 0x100];
        if (c == '\0') return nullptr;
        buf[0] = c;
        buf[1] = '\0';
        return buf;
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) { // full-width ASCII
        buf[0] = static_cast<char>(cp - 0xFEE0);
        buf[1] = '\0';
        return buf;
    }
    switch (cp) {
    case 0x2010: case 0x2011: case 0x2012: case 0x2015: case 0x2212: return "-";
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x202F:
    case 0x205F: case 0x3000: return " ";
    case 0x201B: case 0x2032: case 0x02BC: case 0x02B9: return "'";
    case 0x201F: case 0x2033: return "\"";
    case 0x2044: return "/";
    default: return nullptr;
    }
}

int unicodeToCp1252(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i)
        if (kHigh[i] == cp && cp != 0) return static_cast<int>(0x80 + i);
    return -1;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t validSequence(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    std::size_t n;
    char32_t min;
    if (c < 0x80) { cp = c; return 1; }
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            char32_t lo = unit(i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
    }
    return out;
}

} // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

DecodeResult decodeLenient(std::string_view bytes) {
    DecodeResult r;
    if (bytes.size() >= 2) {
        auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            r.utf8 = decodeUtf16(bytes.substr(2), b0 == 0xFE);
            return r;
        }
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    r.utf8.reserve(bytes.size() + bytes.size() / 16);
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t n = validSequence(bytes, i, cp);
        if (n > 0) {
            r.utf8.append(bytes.data() + i, n);
            i += n;
        } else {
            appendUtf8(r.utf8, cp1252ToUnicode(static_cast<unsigned char>(bytes[i])));
            ++r.fallbackBytes;
            ++i;
        }
    }
    return r;
}

std::string encodeWindows1252(std::string_view s, EncodeCounts& counts) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = validSequence(s, i, cp);
        if (n == 0) { // not expected from our own UTF-8; keep the byte's meaning
            cp = cp1252ToUnicode(static_cast<unsigned char>(s[i]));
            n = 1;
        }
        i += n;
        if ((cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0x7F ||
            (cp >= 0x80 && cp <= 0x9F)) {
            ++counts.dropped;
            continue;
        }
        int b = unicodeToCp1252(cp);
        if (b >= 0) {
            out += static_cast<char>(b);
        } else if (const char* t = transliterate(cp)) {
            out += t;
            ++counts.transliterated;
        } else {
            ++counts.dropped;
        }
    }
    return out;
}

} // namespace velwin::import
