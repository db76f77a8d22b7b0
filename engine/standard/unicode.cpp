#include "unicode.h"

#include "velwin/cp1252.h"
#include "velwin/utf8.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

namespace velwin::uni {

namespace {

locale_t utf8_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return loc;
}

}  // namespace

char32_t next_beyond_ascii(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    int len = 0;
    char32_t c = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, c = b0 & 0x1F;
    else if ((b0 & 0xF0) == 0xE0) len = 3, c = b0 & 0x0F;
    else if ((b0 & 0xF8) == 0xF0) len = 4, c = b0 & 0x07;
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not text.
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return c;
}

void append(std::string& out, char32_t c) { utf8::append(out, c); }

char32_t upper_beyond_ascii(char32_t c) { return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale())); }
char32_t lower_beyond_ascii(char32_t c) { return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale())); }

bool is_word_beyond_ascii(char32_t c) {
    if (c >= 0x300 && c <= 0x36F) return true;  // combining marks belong to their letter
    return iswalnum_l(static_cast<wint_t>(c), utf8_locale()) != 0 || is_unspaced(c);
}

namespace {

template <class F>
std::string map_text(std::string_view text, F f) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append(out, f(next(text, pos)));
    return out;
}

std::string capitalise(std::string_view text, bool every_word) {
    std::string out;
    out.reserve(text.size());
    bool start = true;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = next(text, pos);
        if (is_word(c)) {
            append(out, start ? upper(c) : (every_word ? lower(c) : c));
            start = false;
        } else {
            append(out, c);
            if (every_word && is_space(c)) start = true;
        }
    }
    return out;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_text(text, upper); }
std::string to_lower(std::string_view text) { return map_text(text, lower); }
std::string formal(std::string_view text) { return capitalise(text, true); }
std::string sentence_case(std::string_view text) { return capitalise(text, false); }

namespace {

// No white space at either end, no run of it, and only plain ASCII: what
// most texts are, and what collapse_spaces gives back as it is.
bool tidy_ascii(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() == ' ' || text.back() == ' ') return false;
    const char* p = text.data();
    std::size_t i = 0;
    // Eight bytes at a time: none above 0x7F, every one below 0x21 a space,
    // and no two spaces side by side (across the eight too).
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    bool space_before = false;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        if (x & kHigh) return false;
        const std::uint64_t below = ~((x & kLow7) + 0x5F5F5F5F5F5F5F5FULL) & kHigh;  // bytes < 0x21
        const std::uint64_t t = x ^ 0x2020202020202020ULL;
        const std::uint64_t spaces = ~(((t & kLow7) + kLow7) | t | kLow7);  // bytes == 0x20
        if (below != spaces) return false;
        if (spaces & (spaces << 8)) return false;
        if (space_before && (spaces & 0x80)) return false;
        space_before = (spaces >> 63) != 0;
    }
    for (; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b > ' ' && b < 0x80) {
            space_before = false;
            continue;
        }
        if (b != ' ' || space_before) return false;
        space_before = true;
    }
    return true;
}

}  // namespace

std::string collapse_spaces(std::string_view text) {
    if (tidy_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    const std::size_t size = text.size();
    for (std::size_t pos = 0; pos < size;) {
        const auto b = static_cast<unsigned char>(text[pos]);
        std::size_t at = pos;
        if (b < 0x80) {
            if (is_space(b)) {
                pending = true;
                ++pos;
                continue;
            }
            // A run of ASCII that is no space, copied at once.
            while (pos < size && static_cast<unsigned char>(text[pos]) < 0x80 &&
                   !is_space(static_cast<unsigned char>(text[pos])))
                ++pos;
        } else if (is_space(next_beyond_ascii(text, pos))) {
            pending = true;
            continue;
        }
        if (pending && !out.empty()) out.push_back(' ');
        pending = false;
        out.append(text.data() + at, pos - at);
    }
    return out;
}

std::vector<Word> split_words(std::string_view text, bool wildcards) {
    std::vector<Word> words;
    words.reserve(std::min<std::size_t>(text.size() / 4 + 1, 32));
    Word cur;
    bool in_word = false;
    bool priority = false;
    auto close = [&](std::size_t at) {
        if (!in_word) return;
        cur.end = at;
        words.push_back(std::move(cur));
        cur = Word{};
        in_word = false;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const auto b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80) {
            ++pos;
            auto alnum = [](unsigned char x) {
                return (x >= '0' && x <= '9') || (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z');
            };
            if (alnum(b)) {
                if (!in_word) {
                    in_word = true;
                    cur.begin = at;
                    cur.priority = priority;
                    priority = false;
                }
                // The rest of an ASCII run at once.
                while (pos < text.size() && alnum(static_cast<unsigned char>(text[pos]))) ++pos;
                const std::size_t from = cur.folded.size();
                cur.folded.append(text.data() + at, pos - at);
                for (std::size_t k = from; k < cur.folded.size(); ++k)
                    if (cur.folded[k] >= 'a') cur.folded[k] = static_cast<char>(cur.folded[k] - 32);
                continue;
            }
            if (wildcards && (b == '*' || b == '_' || b == '#' || b == '^')) {
                close(at);
                words.push_back(Word{std::string(1, static_cast<char>(b)), at, pos});
                priority = false;
                continue;
            }
            if (wildcards && b == '$' && !in_word) {
                priority = true;
                continue;
            }
            close(at);
            priority = false;
            continue;
        }
        const char32_t c = next_beyond_ascii(text, pos);
        if (!is_word(c)) {
            close(at);
            priority = false;
            continue;
        }
        if (is_unspaced(c)) {
            close(at);
            Word w{std::string(), at, pos};
            append(w.folded, fold(c));
            w.priority = priority;
            priority = false;
            words.push_back(std::move(w));
            continue;
        }
        if (!in_word) {
            in_word = true;
            cur.begin = at;
            cur.priority = priority;
            priority = false;
        }
        append(cur.folded, fold(c));
    }
    close(text.size());
    return words;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char b : bytes) append(out, static_cast<unsigned char>(b));
    return out;
}

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char b : bytes) append(out, cp1252::to_unicode(static_cast<unsigned char>(b)));
    return out;
}

bool to_utf8(std::string_view bytes, const std::string& encoding, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    out.resize(bytes.size() * 2 + 16);
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t done = 0;
    bool ok = true;
    while (in_left > 0) {
        char* o = out.data() + done;
        std::size_t o_left = out.size() - done;
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        done = out.size() - o_left;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        ok = false;  // EILSEQ or EINVAL: not text in that encoding
        break;
    }
    iconv_close(cd);
    out.resize(done);
    return ok;
}

std::string valid_utf8(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t at = pos;
        const char32_t c = next(bytes, pos);
        if (c == 0xFFFD && !(pos - at == 3 && bytes.substr(at, 3) == "\xEF\xBF\xBD")) append(out, c);
        else out.append(bytes.substr(at, pos - at));
    }
    return out;
}

std::string from_utf16(const char16_t* text) {
    std::string out;
    if (!text) return out;
    for (const char16_t* p = text; *p; ++p) {
        char32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;  // half a pair
        }
        append(out, c);
    }
    return out;
}

std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t c = next(utf8, pos);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

}  // namespace velwin::uni
