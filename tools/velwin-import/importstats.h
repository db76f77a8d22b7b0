// Counters gathered while importing, and the report printed at the end.
#pragma once

#include <cstddef>
#include <cstdint>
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

// A file of the bot beside its AIML (or several of one name), what it gave
// and where that went.
struct BotFileTaken {
    std::string kind;               // "set", "map", "table", "properties", "predicate defaults"
    std::string name;               // the set's, map's or table's name
    std::vector<std::string> from;  // the files read
    std::string to;                 // the file written; empty when none
    std::size_t count = 0;          // entries, pairs, rules or values
};

// A category with the same pattern, that and topic as one read before.
struct DuplicateCategory {
    std::string what;  // its pattern, that and topic
    SkippedCategory first, second;
};

inline constexpr std::size_t kMaxDuplicatesListed = 1000;

// Where each category was read, by a 64-bit hash of its pattern, that and
// topic: an open-addressing table of 16 bytes a category, so a set of a
// hundred thousand categories costs a few MiB.
class CategoryPlaces {
public:
    struct Place {
        std::uint32_t file = 0, line = 0;
    };
    // Records `here` for `hash`; returns true with the place it held before
    // when the hash was there already.
    bool exchange(std::uint64_t hash, Place here, Place& before);

private:
    struct Slot {
        std::uint64_t hash = 0;  // 0: empty (a hash of 0 is kept as 1)
        Place place;
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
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
    // The personality's predicate defaults after the import, by name.
    std::map<std::string, std::string> predicateDefaults;
    bool personality = false; // --into was given
    bool standard = false;    // AIML kept as written for the engine's standard mode
    // Standard mode: elements the engine refuses by design (they answer
    // empty), with their counts.
    std::map<std::string, std::size_t> refused;
    // Standard mode: elements no AIML version defines, kept as written
    // (the robot strips markup), where they stand.
    std::vector<SkippedCategory> unknownElements;
    // Standard mode: the bot's files beside its AIML (sets, maps, tables,
    // properties, predicate defaults): what was taken, what could not be
    // read (with file and line), and notes on what was not written.
    std::vector<BotFileTaken> botFiles;
    std::vector<SkippedCategory> botFileProblems;
    std::vector<std::string> botFileNotes;
    // Standard mode: categories that came again; the one read later answers.
    // The first kMaxDuplicatesListed are listed.
    std::vector<DuplicateCategory> duplicates;
    std::size_t duplicatesFound = 0;
    // Where each category was read last, by a hash of its pattern, that
    // and topic; files by their index in `placeFiles`.
    CategoryPlaces categoryPlaces;
    std::vector<std::string> placeFiles;
    // Standard mode: text in one file that is not in the encoding it
    // declares but reads as another (GB2312 in an ISO-8859-1 file), and was
    // read so: where, and how.
    std::vector<SkippedCategory> misencoded;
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
