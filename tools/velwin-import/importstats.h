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

    void addMappings(const std::map<std::string, std::size_t>& m) {
        for (const auto& [k, v] : m) mappings[k] += v;
    }
    std::size_t failedFiles() const;
};

// Prints the report: files, categories written and skipped (grouped by
// reason with the first places), mappings with their counts, characters.
void printReport(std::ostream& out, const ImportStats& stats);

} // namespace velwin::import
