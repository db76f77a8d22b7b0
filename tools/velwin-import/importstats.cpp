#include "importstats.h"

#include <algorithm>

namespace velwin::import {

bool CategoryPlaces::exchange(std::uint64_t hash, Place here, Place& before) {
    if (hash == 0) hash = 1;
    if ((used_ + 1) * 4 > slots_.size() * 3) {
        std::vector<Slot> old(std::max<std::size_t>(1024, slots_.size() * 2));
        old.swap(slots_);
        used_ = 0;
        for (const Slot& s : old)
            if (s.hash) {
                Place ignored;
                exchange(s.hash, s.place, ignored);
            }
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.hash == hash) {
            before = s.place;
            s.place = here;
            return true;
        }
        if (!s.hash) {
            s = Slot{hash, here};
            ++used_;
            return false;
        }
    }
}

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
        if (var == "name" || variablesSet.count(var) || predicateDefaults.count(var) ||
            (held != variables.end() && !held->second.empty()))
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

namespace {

std::string place(const SkippedCategory& p) {
    return p.file + (p.line ? ":" + std::to_string(p.line) : std::string());
}

std::string uses(std::size_t n) { return std::to_string(n) + " use" + (n == 1 ? "" : "s"); }

const std::string* found(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() || it->second.empty() ? nullptr : &it->second;
}

// What the bot's files beside its AIML gave, kind by kind.
void printBotFiles(std::ostream& out, const ImportStats& stats) {
    const std::pair<const char*, const char*> kinds[] = {{"set", "Sets"},
                                                         {"map", "Maps"},
                                                         {"table", "Tables"},
                                                         {"properties", "Bot properties"},
                                                         {"predicate defaults", "Predicate defaults"}};
    const std::map<std::string, std::pair<const char*, const char*>> units = {{"set", {"entry", "entries"}},
                                                                              {"map", {"pair", "pairs"}},
                                                                              {"table", {"rule", "rules"}},
                                                                              {"properties", {"value", "values"}},
                                                                              {"predicate defaults", {"value", "values"}}};
    auto taken = [&](const BotFileTaken& t) {
        const auto& [one, many] = units.at(t.kind);
        out << t.count << " " << (t.count == 1 ? one : many) << " from ";
        for (std::size_t i = 0; i < t.from.size(); ++i) out << (i ? ", " : "") << t.from[i];
        if (!t.to.empty()) out << " -> " << t.to;
        out << "\n";
    };
    for (const auto& [kind, title] : kinds) {
        std::vector<const BotFileTaken*> of;
        for (const auto& t : stats.botFiles)
            if (t.kind == kind) of.push_back(&t);
        out << title << ": ";
        if (of.empty()) {
            out << "none found\n";
        } else if (of.front()->name.empty()) {
            taken(*of.front());  // properties and predicate defaults are one of a kind
        } else {
            out << of.size() << "\n";
            for (const BotFileTaken* t : of) {
                out << "  " << t->name << ": ";
                taken(*t);
            }
        }
    }
    for (const auto& n : stats.botFileNotes) out << n << "\n";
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
        for (const auto& u : stats.unknownElements) out << "  " << place(u) << ": " << u.reason << "\n";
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
    if (stats.standard) {
        out << "BOT FILES NOT READ - left out of the sets, maps, tables, properties and predicate defaults: "
            << stats.botFileProblems.size() << "\n";
        for (const auto& p : stats.botFileProblems) out << "  " << place(p) << ": " << p.reason << "\n";
        out << "DUPLICATE CATEGORIES - the same pattern, that and topic; the one read later answers: "
            << stats.duplicatesFound << "\n";
        for (const auto& d : stats.duplicates)
            out << "  " << d.what << ": " << place(d.first) << ", and " << place(d.second) << " (answers)\n";
        if (stats.duplicatesFound > stats.duplicates.size())
            out << "  ... and " << stats.duplicatesFound - stats.duplicates.size() << " more\n";
        if (!stats.misencoded.empty()) {
            out << "TEXT IN ANOTHER ENCODING - not in the encoding its file declares; read as the one it is in: "
                << stats.misencoded.size() << "\n";
            for (const auto& m : stats.misencoded) out << "  " << place(m) << ": " << m.reason << "\n";
        }
    }
    auto missing = stats.variablesWithoutValue();
    if (stats.standard) {
        const std::string* fallback = found(stats.variables, "botdefault-property");
        out << "BOT PROPERTIES WITHOUT A VALUE - they answer "
            << (fallback ? "the bot's default-property, \"" + *fallback + "\"" : std::string("\"unknown\"")) << ":";
        out << (missing.empty() ? " none" : "") << "\n";
        for (const auto& [var, n] : missing) out << "  " << referenceOf(var) << " -> " << var << ": " << uses(n) << "\n";
        if (!missing.empty()) {
            const std::string& example = missing.front().first;
            out << "  To give them: " << (stats.personality ? "" : "import with --into DIR and ")
                << "--bot FILE, FILE holding name=value lines (" << example.substr(3) << "=...); or the bot's "
                << "system/NAME.properties; or " << example << "=... in the personality's data/default.txt\n";
        }
    } else {
        out << "BOT PROPERTIES WITHOUT A VALUE - empty in the replies";
        if (!missing.empty())
            out << (stats.personality ? " (give them with --bot FILE)" : " (import with --into DIR and --bot FILE)");
        out << ":\n";
        if (missing.empty()) out << "  none\n";
        for (const auto& [var, n] : missing) out << "  " << referenceOf(var) << " -> " << var << ": " << uses(n) << "\n";
    }
    auto never = stats.variablesNeverSet();
    if (stats.standard) {
        const std::string* fallback = found(stats.variables, "botdefault-get");
        out << "VARIABLES READ BUT NEVER SET - no <set> in the set, no predicate default; they read "
            << (fallback ? "the bot's default-get, \"" + *fallback + "\"" : std::string("empty")) << ":\n";
    } else {
        out << "VARIABLES READ BUT NEVER SET - empty in the replies (no <set> in the set, no value in the "
               "personality):\n";
    }
    if (never.empty()) out << "  none\n";
    for (const auto& [var, n] : never) out << "  <get name=\"" << var << "\"/>: " << uses(n) << "\n";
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
    if (stats.standard) printBotFiles(out, stats);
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
