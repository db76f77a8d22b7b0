// What an AIML 2.0 set brings beside its AIML files: sets (one entry a
// line, or the JSON the hosted platforms export), maps (key:value a line,
// or JSON) and substitution tables (person, person2, gender, normal,
// denormal). They are written where the engine's standard mode reads them.
#pragma once

#include "importstats.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velwin::import {

// Entries of a set file, each its words joined by one space; false when
// the text is neither lines nor a JSON array.
bool parseSet(std::string_view text, bool json, std::vector<std::string>& entries);
// Pairs of a map file; false when it is not key:value lines or JSON pairs.
bool parseMap(std::string_view text, bool json, std::vector<std::pair<std::string, std::string>>& pairs);
// A substitution table in the engine's 'SEARCH' 'REPLACEMENT' lines, from
// JSON pairs, "search","replacement" lines or the same format; empty when
// it holds no rule.
std::string substitutionLines(std::string_view text);

// Looks beside each input (the folder given, the folder of a file, and the
// folder above either) for sets/, maps/ and substitutions/ (or config/);
// writes sets and maps under `dest` (sets/NAME.txt, maps/NAME.txt) and,
// with a personality, its tables. Notes go to `stats.collectionNotes`;
// false when something found could not be written.
bool importCollections(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& dest,
                       bool personality, ImportStats& stats);

} // namespace velwin::import
