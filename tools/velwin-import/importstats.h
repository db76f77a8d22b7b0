// Counters gathered while importing, and the report printed at the end.
#pragma once

#include <cstddef>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace velwin::import {

// Why one category was left out, and where.
struct SkippedCategory {
    std::string file;
    std::size_t line = 0;
    std::string reason;
};

struct FileOutcome {
    std::string input;
    std::string output;       // empty when nothing was written
    std::string how;          // standard mode: kept as written, repaired or re-encoded
    std::size_t written = 0;  // categories written
    std::size_t skipped = 0;  // categories left out
    std::string failure;      // why the whole file was skipped, or empty
    std::string note;         // e.g. that the file was read category by category
};

struct ImportStats {
    std::vector<FileOutcome> files;
    std::vector<SkippedCategory> skipped;
    std::map<std::string, std::size_t> mappings;
    std::size_t categoriesWritten = 0;
    std::size_t transliterated = 0;
    std::size_t dropped = 0;
    std::size_t fallbackBytes = 0;
    std::vector<std::string> personalityNotes; // what --into did to the folder

    // References the engine cannot express (left out of the replies) and
    // those kept with a different meaning, with their counts.
    std::map<std::string, std::size_t> unmapped, approximated;
    // Engine variables the set reads that the personality must give
    // (botname, botage..., botsize, version), with their uses.
    std::map<std::string, std::size_t> botVariablesUsed;
    // The chatter's variables read with <get> and set with <set>, with counts.
    std::map<std::string, std::size_t> variablesRead, variablesSet;
    // The personality's variables after the import; nothing without --into.
    std::map<std::string, std::string> variables;
    bool personality = false; // --into was given
    bool standard = false;    // AIML kept as written for the engine's standard mode
    // Standard mode: elements the engine refuses by design (they answer
    // empty), with their counts.
    std::map<std::string, std::size_t> refused;
    // Standard mode: elements no AIML version defines, kept as written
    // (the robot strips markup), where they stand.
    std::vector<SkippedCategory> unknownElements;
    // Sets, maps and substitution tables brought along, and why some were not.
    std::vector<std::string> collectionNotes;
    std::string aborted;      // why nothing was imported, or empty
    std::vector<std::string> propertyNotes; // what --bot and --name did

    static void add(std::map<std::string, std::size_t>& to, const std::map<std::string, std::size_t>& m) {
        for (const auto& [k, v] : m) to[k] += v;
    }
    void addMappings(const std::map<std::string, std::size_t>& m) { add(mappings, m); }
    // The variables read but without a value, with their uses.
    std::vector<std::pair<std::string, std::size_t>> variablesWithoutValue() const;
    // Variables read that no category sets and the personality does not
    // hold; "name" is left out: the robot sets it from the chatter's name.
    std::vector<std::pair<std::string, std::size_t>> variablesNeverSet() const;
    std::size_t failedFiles() const;
};

// Prints the report: first what the replies will miss (references not
// mapped, bot properties without a value) and what changed meaning, then
// files, categories written and skipped (grouped by reason with the first
// places), mappings with their counts, characters.
void printReport(std::ostream& out, const ImportStats& stats);

} // namespace velwin::import
