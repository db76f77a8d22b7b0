// Unicode text operations of the standard mode. Text is UTF-8 in std::string;
// case mapping and letter classes come from the C library's C.UTF-8 locale,
// which follows the Unicode tables of the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velwin::uni {

// Most text is ASCII: those characters are told here, the rest in unicode.cpp.
char32_t next_beyond_ascii(std::string_view text, std::size_t& pos);
char32_t upper_beyond_ascii(char32_t c);
char32_t lower_beyond_ascii(char32_t c);
bool is_word_beyond_ascii(char32_t c);

// Decodes the code point at `pos` and moves past it; bytes that are not
// UTF-8 decode as U+FFFD one at a time.
inline char32_t next(std::string_view text, std::size_t& pos) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    return next_beyond_ascii(text, pos);
}
void append(std::string& out, char32_t c);

inline char32_t upper(char32_t c) { return c < 0x80 ? (c >= 'a' && c <= 'z' ? c - 32 : c) : upper_beyond_ascii(c); }
inline char32_t lower(char32_t c) { return c < 0x80 ? (c >= 'A' && c <= 'Z' ? c + 32 : c) : lower_beyond_ascii(c); }
// The form both sides of a match are compared in: through upper case first,
// so that letters with several lower forms (the Greek final sigma) meet in one.
inline char32_t fold(char32_t c) { return c < 0x80 ? upper(c) : upper(lower(upper(c))); }
// Scripts written without spaces: each of their characters is a word.
inline bool is_unspaced(char32_t c) {
    return c >= 0x0E00 &&
           ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) ||
            (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF) ||
            (c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF));
}
inline bool is_word(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return is_word_beyond_ascii(c);
}
// 0x1F: the soft space of template text (the file's layout).
inline bool is_space(char32_t c) {
    if (c > ' ' && c < 0x80) return false;
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0x1F || c == 0xA0 ||
           c == 0x3000;
}

std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// Upper-cases the first letter of each word (<formal>) or of the text (<sentence>).
std::string formal(std::string_view text);
std::string sentence_case(std::string_view text);

// Runs of white space become one space; none at either end.
std::string collapse_spaces(std::string_view text);

// One word of a text: its folded form and where it lies in the text.
struct Word {
    std::string folded;
    std::size_t begin = 0, end = 0;
    bool priority = false;  // written with '$' before it (patterns)
};
// The words of a text: letters and digits make words, everything else
// separates them, and a character of a script without spaces is a word of
// its own. With `wildcards` (patterns), '*', '_', '#' and '^' are words
// too, and a '$' marks the word after it.
std::vector<Word> split_words(std::string_view text, bool wildcards);

// Converts bytes in a single-byte encoding to UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
std::string cp1252_to_utf8(std::string_view bytes);
// Converts bytes in an encoding the C library knows (GB2312, Big5,
// Shift_JIS, Windows-1251...) to UTF-8; false when the encoding is unknown
// or the bytes are not in it.
bool to_utf8(std::string_view bytes, const std::string& encoding, std::string& out);
// Replaces what is not UTF-8 with U+FFFD.
std::string valid_utf8(std::string_view bytes);

std::string from_utf16(const char16_t* text);
std::u16string to_utf16(std::string_view utf8);

}  // namespace velwin::uni
