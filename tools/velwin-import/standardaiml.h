// The standard mode's side of the import: an AIML file is kept as its
// author wrote it, since the engine answers standard AIML itself. It is
// rewritten only where it must be: repaired when the XML is broken,
// re-encoded to UTF-8 when its bytes are not in an encoding the engine reads
// (UTF-8, ISO-8859-1, Windows-1252) or not in the one the file declares.
#pragma once

#include "importstats.h"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velwin::import {

// How a file's bytes were read.
struct SourceEncoding {
    std::string declared;    // the declaration's name, lower case, or empty
    std::string utf8;        // the text decoded to UTF-8
    bool keepBytes = false;  // the bytes are fine as they stand
    std::string why;         // why not, when they are not
    std::size_t fallbackBytes = 0; // bytes not valid UTF-8, read as Windows-1252
    // Lines holding text in another encoding than the one declared, read as
    // that one (GB2312 Chinese in an ISO-8859-1 or UTF-8 file), with a
    // sample of what they say. At most kMaxMisencodedLines are named.
    std::vector<std::pair<std::size_t, std::string>> otherEncoding;
    std::string other; // that encoding's name
};
inline constexpr std::size_t kMaxMisencodedLines = 100;

// Decodes a file by its byte-order mark and declaration: UTF-16 with a
// mark, ISO-8859-1 and Windows-1252 as declared (unless the bytes are plainly
// UTF-8), everything else as UTF-8 with stray bytes read as Windows-1252.
// In a single-byte or UTF-8 file, a run of bytes that is not UTF-8 and
// reads as GB2312 Chinese (an even run of bytes 0xA1 to 0xFE that holds
// ideographs, with no letter or digit glued to it) is read as GB2312.
SourceEncoding decodeSource(std::string_view bytes);

// Returns the bytes to write for one standard AIML file; sets
// `outcome.failure` when nothing could be read. Counts categories, what the
// set asks of the personality (bot properties, predicates) and the elements
// refused by design into `stats`.
std::string keepStandardAiml(std::string_view bytes, const std::string& displayName, ImportStats& stats,
                             FileOutcome& outcome, const std::function<void()>& onCategory = {});

} // namespace velwin::import
