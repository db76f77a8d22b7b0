// Unicode text operations of the standard mode. Text is UTF-8 in std::string;
// case mapping and letter classes come from the C library's C.UTF-8 locale,
// which follows the Unicode tables of the system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velwin::uni {

// Decodes the code point at `pos` and moves past it; bytes that are not
// UTF-8 decode as U+FFFD one at a time.
char32_t next(std::string_view text, std::size_t& pos);
void append(std::string& out, char32_t c);

char32_t upper(char32_t c);
char32_t lower(char32_t c);
// The form both sides of a match are compared in.
char32_t fold(char32_t c);
bool is_word(char32_t c);
// Scripts written without spaces: each of their characters is a word.
bool is_unspaced(char32_t c);
bool is_space(char32_t c);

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
