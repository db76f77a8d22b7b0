#include "importstats.h"

namespace velwin::import {

std::size_t ImportStats::failedFiles() const {
    std::size_t n = 0;
    for (const auto& f : files)
        if (!f.failure.empty()) ++n;
    return n;
}

std::vector<std::pair<std::string, std::size_t>> ImportStats::variablesWithoutValue() const {
    std::vector<std::pair<std::string, std::size_t>> missing;
    for (const auto& [var, uses] : botVariablesUsed) {
        auto it = variables.find(var);
        if (it == variables.end() || it->second.empty()) missing.emplace_back(var, uses);
    }
    return missing;
}

std::vector<std::pair<std::string, std::size_t>> ImportStats::variablesNeverSet() const {
    std::vector<std::pair<std::string, std::size_t>> never;
    for (const auto& [var, uses] : variablesRead) {
        auto held = variables.find(var);
        if (var == "name" || variablesSet.count(var) || (held != variables.end() && !held->second.empty()))
            continue;
        never.emplace_back(var, uses);
    }
    return never;
}

namespace {

// How the set wrote what reads an engine variable.
std::string referenceOf(const std::string& var) {
    if (var == "version") return "<version/>";
    if (var == "botsize") return "<size/>";
    return "<bot name=\"" + var.substr(3) + "\"/>";
}

void printCounts(std::ostream& out, const std::map<std::string, std::size_t>& counts) {
    if (counts.empty()) out << "  none\n";
    for (const auto& [what, n] : counts) out << "  " << n << " x " << what << "\n";
}

} // namespace

void printReport(std::ostream& out, const ImportStats& stats) {
    constexpr std::size_t kPlacesShown = 5;
    if (!stats.aborted.empty()) {
        out << "NOTHING IMPORTED - " << stats.aborted << "\n";
        return;
    }
    // What the replies will lack comes first: it is what a user must act on.
    if (stats.standard) {
        out << "REFUSED BY DESIGN - never run for an imported set, they answer their default:\n";
        printCounts(out, stats.refused);
        out << "UNKNOWN ELEMENTS - no AIML version defines them; kept as written: " << stats.unknownElements.size() << "\n";
        for (const auto& u : stats.unknownElements) out << "  " << u.file << ":" << u.line << ": " << u.reason << "\n";
        for (const auto& n : stats.collectionNotes) out << n << "\n";
    } else {
        out << "NOT MAPPED - left out of the replies (the engine cannot express them):\n";
        printCounts(out, stats.unmapped);
    }
    out << "CATEGORIES SKIPPED - not imported: " << stats.skipped.size() << "\n";
    std::map<std::string, std::vector<const SkippedCategory*>> byReason;
    for (const auto& s : stats.skipped) byReason[s.reason].push_back(&s);
    for (const auto& [reason, list] : byReason) {
        out << "  " << list.size() << " x " << reason << ":";
        for (std::size_t i = 0; i < list.size() && i < kPlacesShown; ++i)
            out << " " << list[i]->file << ":" << list[i]->line;
        if (list.size() > kPlacesShown) out << " ...";
        out << "\n";
    }
    auto missing = stats.variablesWithoutValue();
    out << "BOT PROPERTIES WITHOUT A VALUE - empty in the replies";
    if (!missing.empty())
        out << (stats.personality ? " (give them with --bot FILE)" : " (import with --into DIR and --bot FILE)");
    out << ":\n";
    if (missing.empty()) out << "  none\n";
    for (const auto& [var, uses] : missing)
        out << "  " << referenceOf(var) << " -> " << var << ": " << uses << " use" << (uses == 1 ? "" : "s") << "\n";
    auto never = stats.variablesNeverSet();
    out << "VARIABLES READ BUT NEVER SET - empty in the replies (no <set> in the set, no value in the "
           "personality):\n";
    if (never.empty()) out << "  none\n";
    for (const auto& [var, uses] : never)
        out << "  <get name=\"" << var << "\"/>: " << uses << " use" << (uses == 1 ? "" : "s") << "\n";
    if (!stats.standard) {
        out << "APPROXIMATED - kept with a different meaning:\n";
        printCounts(out, stats.approximated);
    }
    out << "\n";
    out << "Files: " << stats.files.size() << " read, " << stats.failedFiles() << " skipped\n";
    for (const auto& f : stats.files) {
        out << "  " << f.input << ": ";
        if (!f.failure.empty()) {
            out << "SKIPPED, " << f.failure << "\n";
            continue;
        }
        out << f.written << " categories -> " << f.output;
        if (f.skipped) out << " (" << f.skipped << " skipped)";
        if (!f.how.empty()) out << ", " << f.how;
        out << "\n";
        if (!f.note.empty()) out << "    " << f.note << "\n";
    }
    out << "Categories written: " << stats.categoriesWritten << "\n";
    out << (stats.standard ? "Repairs made:" : "Mappings applied:") << (stats.mappings.empty() ? " none" : "")
        << "\n";
    for (const auto& [what, n] : stats.mappings) out << "  " << n << " x " << what << "\n";
    if (!stats.standard) {
        out << "Characters transliterated: " << stats.transliterated << "\n";
        out << "Characters dropped (no Windows-1252 form): " << stats.dropped << "\n";
    }
    if (stats.fallbackBytes)
        out << "Bytes read as Windows-1252 (not valid UTF-8): " << stats.fallbackBytes << "\n";
    for (const auto& n : stats.propertyNotes) out << n << "\n";
    for (const auto& n : stats.personalityNotes) out << n << "\n";
}

} // namespace velwin::import
