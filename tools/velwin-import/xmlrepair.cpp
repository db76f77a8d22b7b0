#include "xmlrepair.h"

#include "textcodec.h"

#include <cctype>
#include <string_view>

namespace velwin::import {
namespace {

struct HtmlEntity {
    std::string_view name;
    char32_t cp;
};

constexpr HtmlEntity kHtmlEntities[] = {
    {"nbsp", 0xA0},   {"iexcl", 0xA1},  {"pound", 0xA3},  {"copy", 0xA9},   {"laquo", 0xAB},
    {"reg", 0xAE},    {"deg", 0xB0},    {"middot", 0xB7}, {"raquo", 0xBB},  {"iquest", 0xBF},
    {"agrave", 0xE0}, {"aacute", 0xE1}, {"auml", 0xE4},   {"ccedil", 0xE7}, {"egrave", 0xE8},
    {"eacute", 0xE9}, {"ouml", 0xF6},   {"uuml", 0xFC},   {"szlig", 0xDF},  {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},
    {"rdquo", 0x201D}, {"bull", 0x2022}, {"hellip", 0x2026}, {"euro", 0x20AC},
    {"trade", 0x2122}};

bool isXmlEntity(std::string_view name) {
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Length of a well-formed reference "&...;" at text[i], or 0.
std::size_t referenceLength(std::string_view text, std::size_t i, std::string_view& name) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
        ++j;
        bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
        if (hex) ++j;
        std::size_t start = j;
        while (j < text.size() &&
               (hex ? std::isxdigit(static_cast<unsigned char>(text[j]))
                    : std::isdigit(static_cast<unsigned char>(text[j]))))
            ++j;
        if (j == start || j >= text.size() || text[j] != ';' || j - start > 8) return 0;
        name = {};
        return j + 1 - i;
    }
    std::size_t start = j;
    while (j < text.size() && j - start < 32 && std::isalnum(static_cast<unsigned char>(text[j])))
        ++j;
    if (j == start || j >= text.size() || text[j] != ';' ||
        !std::isalpha(static_cast<unsigned char>(text[start])))
        return 0;
    name = text.substr(start, j - start);
    return j + 1 - i;
}

bool startsTag(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '/' ||
           c == '!' || c == '?';
}

bool startsWithNoCase(std::string_view text, std::size_t i, std::string_view word) {
    if (text.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[i + k])) != word[k]) return false;
    return true;
}

} // namespace

std::string repairXml(std::string_view text, RepairCounts& counts) {
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '<') {
            // Comments and CDATA pass through untouched.
            std::string_view close;
            if (text.substr(i, 4) == "<!--") close = "-->";
            else if (text.substr(i, 9) == "<![CDATA[") close = "]]>";
            if (!close.empty()) {
                std::size_t end = text.find(close, i);
                end = end == std::string_view::npos ? text.size() : end + close.size();
                out.append(text.substr(i, end - i));
                i = end;
                continue;
            }
            if (i + 1 >= text.size() || !startsTag(text[i + 1])) {
                out += "&lt;";
                ++counts.strayLessThan;
                ++i;
                continue;
            }
            if (startsWithNoCase(text, i, "<br>") && !startsWithNoCase(text, i + 4, "</br>")) {
                out.append(text.substr(i, 3));
                out += "/>";
                ++counts.openBreaks;
                i += 4;
                continue;
            }
        } else if (c == '&') {
            std::string_view name;
            std::size_t len = referenceLength(text, i, name);
            if (len > 0 && (name.empty() || isXmlEntity(name))) {
                out.append(text.substr(i, len));
                i += len;
                continue;
            }
            if (len > 0) {
                bool found = false;
                for (const auto& e : kHtmlEntities) {
                    if (e.name == name) {
                        appendUtf8(out, e.cp);
                        ++counts.htmlEntities;
                        found = true;
                        break;
                    }
                }
                if (found) {
                    i += len;
                    continue;
                }
            }
            out += "&amp;";
            ++counts.strayAmpersands;
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace velwin::import
