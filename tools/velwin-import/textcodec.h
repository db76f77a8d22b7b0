// Byte-level text conversions: lenient decoding of AIML files into UTF-8 and
// encoding of the result into the engine's single-byte Windows-1252 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velwin::import {

struct DecodeResult {
    std::string utf8;
    std::size_t fallbackBytes = 0; // bytes that were not valid UTF-8, read as Windows-1252
};

// Decodes a file's bytes into UTF-8 whatever its declaration says: a UTF-8 or
// UTF-16 byte-order mark is honoured and removed; otherwise every valid UTF-8
// sequence is kept and every invalid byte is read as Windows-1252. Line breaks
// and byte positions of ASCII text are kept, so line numbers stay true.
DecodeResult decodeLenient(std::string_view bytes);

struct EncodeCounts {
    std::size_t transliterated = 0; // characters replaced by a near single-byte form
    std::size_t dropped = 0;        // characters with no single-byte form at all
};

// Encodes valid UTF-8 as Windows-1252. Characters without a single-byte form
// are transliterated (accented Latin letters, typographic spaces and dashes,
// full-width ASCII) or dropped; control characters other than tab and line
// breaks are dropped. Counts are added to `counts`.
std::string encodeWindows1252(std::string_view utf8, EncodeCounts& counts);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);

} // namespace velwin::import
