#include "botfolder.h"

#include "botfiles.h"
#include "importer.h"
#include "textcodec.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

namespace velwin::import {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTables[] = {"person", "person2", "gender", "normal", "denormal"};

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool isTable(const std::string& name) {
    return std::any_of(std::begin(kTables), std::end(kTables), [&](const char* t) { return name == t; });
}

// A bot file's text as UTF-8 (bytes that are not UTF-8 read as
// Windows-1252); false, with the problem in the report, when it cannot be
// read or is too large to be one.
bool readText(const fs::path& path, std::string& out, ImportStats& stats) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    std::string bytes, error;
    if (!ec && size > botfiles::kMaxFileBytes)
        error = "larger than " + std::to_string(botfiles::kMaxFileBytes >> 20) + " MiB; not read";
    else if (readFile(path, bytes, error))
        out = decodeLenient(bytes).utf8;
    if (error.empty()) return true;
    stats.botFileProblems.push_back({path.string(), 0, error});
    return false;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

std::string ext(const fs::path& p) { return lower(p.extension().string()); }

// A text as the engine's 'SEARCH' 'REPLACEMENT' line: an apostrophe is
// written as the backquote the engine reads for one.
std::string engineText(std::string s) {
    std::replace(s.begin(), s.end(), '\'', '`');
    return s;
}

class Writer {
public:
    explicit Writer(ImportStats& stats) : stats_(stats) {}
    bool write(const fs::path& out, const std::string& text) {
        std::error_code ec;
        fs::create_directories(out.parent_path(), ec);
        std::string error;
        if (writeFileAtomic(out, text, error)) return true;
        stats_.botFileNotes.push_back("Not written: " + out.string() + ": " + error);
        ok_ = false;
        return false;
    }
    bool ok() const { return ok_; }

private:
    ImportStats& stats_;
    bool ok_ = true;
};

void problems(ImportStats& stats, const fs::path& file, const std::vector<botfiles::Problem>& found) {
    for (const auto& p : found) stats.botFileProblems.push_back({file.string(), p.line, p.reason});
}

void writeSets(const BotFolder& folder, const fs::path& dest, ImportStats& stats, Writer& w) {
    // A set in several files (sets/x.txt and x.set) is one set.
    std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> sets;
    for (const fs::path& f : folder.sets) {
        std::string text;
        if (!readText(f, text, stats)) continue;
        const botfiles::SetFile set = botfiles::read_set(text);
        problems(stats, f, set.problems);
        auto& [entries, from] = sets[lower(f.stem().string())];
        entries.insert(entries.end(), set.entries.begin(), set.entries.end());
        from.push_back(f.string());
    }
    for (auto& [name, set] : sets) {
        auto& [entries, from] = set;
        std::set<std::string> seen;
        std::string body;
        std::size_t count = 0;
        for (const auto& e : entries)
            if (seen.insert(lower(e)).second) {
                body += e + "\n";
                ++count;
            }
        const fs::path out = dest / "sets" / (name + ".txt");
        if (w.write(out, body)) stats.botFiles.push_back({"set", name, from, out.string(), count});
    }
}

void writeMaps(const BotFolder& folder, const fs::path& dest, ImportStats& stats, Writer& w) {
    std::map<std::string, std::pair<std::vector<std::pair<std::string, std::string>>, std::vector<std::string>>> maps;
    for (const fs::path& f : folder.maps) {
        std::string text;
        if (!readText(f, text, stats)) continue;
        const botfiles::PairsFile map = botfiles::read_pairs(text, ":", false);
        problems(stats, f, map.problems);
        auto& [pairs, from] = maps[lower(f.stem().string())];
        pairs.insert(pairs.end(), map.pairs.begin(), map.pairs.end());
        from.push_back(f.string());
    }
    for (auto& [name, map] : maps) {
        auto& [pairs, from] = map;
        // A later key wins, as the engine reads them.
        std::vector<std::pair<std::string, std::string>> unique;
        std::map<std::string, std::size_t> at;
        bool colon = false;
        for (auto& [k, v] : pairs) {
            const std::string key = botfiles::comparable(k);
            if (auto it = at.find(key); it != at.end()) {
                unique[it->second].second = v;
                continue;
            }
            at[key] = unique.size();
            colon = colon || k.find(':') != std::string::npos;
            unique.emplace_back(k, v);
        }
        // key:value lines cannot hold a key with a colon; JSON can.
        std::string body;
        if (colon) {
            nlohmann::json doc = nlohmann::json::array();
            for (const auto& [k, v] : unique) doc.push_back({k, v});
            body = doc.dump(1) + "\n";
        } else {
            for (const auto& [k, v] : unique) body += k + ":" + v + "\n";
        }
        const fs::path out = dest / "maps" / (name + (colon ? ".json" : ".txt"));
        // The other form of the same map, from an earlier import, would be read too.
        std::error_code ec;
        fs::remove(dest / "maps" / (name + (colon ? ".txt" : ".json")), ec);
        if (w.write(out, body)) stats.botFiles.push_back({"map", name, from, out.string(), unique.size()});
    }
}

// The file an init setting names, inside the personality; empty when none.
fs::path named(const std::map<std::string, std::string>& settings, const char* key, const fs::path& dest) {
    auto it = settings.find(key);
    if (it == settings.end() || it->second.empty()) return {};
    std::string value = it->second;
    std::replace(value.begin(), value.end(), '\\', '/');
    const fs::path p = fs::path(value).lexically_normal();
    if (p.is_absolute() || p.empty() || *p.begin() == "..") return {};
    return dest / p;
}

void writeTables(const BotFolder& folder, const fs::path& dest, const std::map<std::string, std::string>& settings,
                 ImportStats& stats, Writer& w) {
    const std::map<std::string, fs::path> targets = {{"person", named(settings, "personfile", dest)},
                                                     {"person2", named(settings, "person2file", dest)},
                                                     {"gender", named(settings, "genderfile", dest)},
                                                     {"normal", named(settings, "substitutefile", dest)},
                                                     {"denormal", dest / "data/denormal.txt"}};
    std::set<std::string> done;
    for (const auto& [name, f] : folder.tables) {
        if (done.count(name)) {
            stats.botFileProblems.push_back({f.string(), 0, "a second " + name + " table; the first one found is taken"});
            continue;
        }
        std::string text;
        if (!readText(f, text, stats)) continue;
        const botfiles::TableFile table = botfiles::read_table(text);
        problems(stats, f, table.problems);
        done.insert(name);
        const fs::path out = targets.at(name);
        if (out.empty()) {
            stats.botFileNotes.push_back("Table " + name + " from " + f.string() +
                                         " not written: the init file names no file for it inside the personality");
            continue;
        }
        if (table.rules.empty()) {
            stats.botFileNotes.push_back("Table " + name + " from " + f.string() + " holds no rule; the personality's stays");
            continue;
        }
        // The engine's own lines, unless a rule holds a '#' (a comment there).
        const bool hash = std::any_of(table.rules.begin(), table.rules.end(), [](const botfiles::TableRule& r) {
            return r.search.find('#') != std::string::npos || r.replacement.find('#') != std::string::npos;
        });
        std::string body;
        if (hash) {
            nlohmann::json doc = nlohmann::json::array();
            for (const auto& r : table.rules) doc.push_back({r.search, r.replacement});
            body = doc.dump(1) + "\n";
        } else {
            for (const auto& r : table.rules) body += "'" + engineText(r.search) + "' '" + engineText(r.replacement) + "'\n";
        }
        if (w.write(out, body)) stats.botFiles.push_back({"table", name, {f.string()}, out.string(), table.rules.size()});
    }
}

// Name and value pairs of the bot's properties or predicate defaults files.
BotProperties readPairs(const std::vector<fs::path>& files, const char* kind, ImportStats& stats,
                        std::vector<std::string>& from) {
    BotProperties merged;
    for (const fs::path& f : files) {
        std::string text;
        if (!readText(f, text, stats)) continue;
        const botfiles::PairsFile pairs = botfiles::read_pairs(text, "=:", true);
        problems(stats, f, pairs.problems);
        BotProperties one;
        for (const auto& [k, v] : pairs.pairs) addProperty(one, k, v, f.string() + " (" + kind + " " + k + ")");
        for (const auto& n : one.notes) stats.botFileNotes.push_back(n);
        for (const auto& [k, v] : one.values) merged.set(k, v);
        from.push_back(f.string());
    }
    return merged;
}

void writePredicateDefaults(const BotFolder& folder, const fs::path& dest, ImportStats& stats, Writer& w) {
    if (folder.predicateDefaults.empty()) return;
    std::vector<std::string> from;
    const BotProperties given = readPairs(folder.predicateDefaults, "predicate default", stats, from);
    if (from.empty()) return;
    // Kept: what the personality's file holds that the bot does not give.
    const fs::path out = dest / kPredicateDefaultsFile;
    std::vector<std::pair<std::string, std::string>> values;
    if (std::string old; fs::exists(out) && readText(out, old, stats))
        for (const auto& [k, v] : botfiles::read_pairs(old, "=:", true).pairs) values.emplace_back(lower(k), v);
    for (const auto& value : given.values) {
        auto it = std::find_if(values.begin(), values.end(), [&](const auto& p) { return p.first == value.first; });
        if (it != values.end()) it->second = value.second;
        else values.push_back(value);
    }
    std::string body = "# Predicate defaults: the value each predicate has for a new chatter until it is set.\n";
    for (const auto& [k, v] : values) body += k + "=" + v + "\n";
    if (w.write(out, body)) stats.botFiles.push_back({"predicate defaults", "", from, out.string(), given.values.size()});
}

} // namespace

std::vector<fs::path> botFolders(const std::vector<fs::path>& inputs, const std::vector<fs::path>& aimlFiles) {
    std::error_code ec;
    auto canon = [&](const fs::path& p) { return fs::weakly_canonical(fs::absolute(p, ec), ec); };
    std::vector<fs::path> folders, given;
    for (const fs::path& in : inputs) {
        if (fs::is_directory(in, ec)) {
            given.push_back(canon(in));
            folders.push_back(given.back());
        } else {
            const fs::path dir = canon(in).parent_path();
            folders.push_back(dir);
            folders.push_back(dir.parent_path());
        }
    }
    auto inside = [&](const fs::path& dir) {
        return std::any_of(given.begin(), given.end(), [&](const fs::path& g) {
            const fs::path rel = dir.lexically_relative(g);
            return !rel.empty() && *rel.begin() != "..";
        });
    };
    for (const fs::path& f : aimlFiles) {
        const fs::path dir = canon(f).parent_path();
        folders.push_back(dir);
        if (inside(dir.parent_path())) folders.push_back(dir.parent_path());
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

BotFolder findBotFiles(const std::vector<fs::path>& folders) {
    BotFolder found;
    std::set<fs::path> seen;
    std::error_code ec;
    auto take = [&](std::vector<fs::path>& into, const fs::path& f) {
        if (seen.insert(fs::weakly_canonical(f, ec)).second) into.push_back(f);
    };
    auto table = [&](const std::string& name, const fs::path& f) {
        if (isTable(name) && seen.insert(fs::weakly_canonical(f, ec)).second) found.tables.emplace_back(name, f);
    };
    for (const fs::path& root : folders) {
        for (const fs::path& f : filesIn(root)) {
            const std::string e = ext(f), name = lower(f.filename().string());
            if (e == ".set") take(found.sets, f);
            else if (e == ".map") take(found.maps, f);
            else if (e == ".substitution") table(lower(f.stem().string()), f);
            else if (e == ".properties" || name == "properties.txt") take(found.properties, f);
            else if (e == ".pdefaults" || name == "defaults.txt" || name == "pdefaults.txt") take(found.predicateDefaults, f);
        }
        for (const fs::path& f : filesIn(root / "sets"))
            if (const std::string e = ext(f); e == ".set" || e == ".txt" || e == ".json") take(found.sets, f);
        for (const fs::path& f : filesIn(root / "maps"))
            if (const std::string e = ext(f); e == ".map" || e == ".txt" || e == ".json") take(found.maps, f);
        for (const char* dir : {"substitutions", "lookups", "config"})
            for (const fs::path& f : filesIn(root / dir))
                if (const std::string e = ext(f); e == ".substitution" || e == ".txt" || e == ".json")
                    table(lower(f.stem().string()), f);
        for (const fs::path& f : filesIn(root / "system")) {
            if (ext(f) == ".properties") take(found.properties, f);
            else if (ext(f) == ".pdefaults") take(found.predicateDefaults, f);
        }
        for (const char* dir : {"properties", "config"}) {
            if (fs::is_regular_file(root / dir / "properties.txt", ec)) take(found.properties, root / dir / "properties.txt");
            for (const char* name : {"defaults.txt", "pdefaults.txt"})
                if (fs::is_regular_file(root / dir / name, ec)) take(found.predicateDefaults, root / dir / name);
        }
    }
    return found;
}

BotProperties readFolderProperties(const BotFolder& folder, ImportStats& stats) {
    std::vector<std::string> from;
    BotProperties props = readPairs(folder.properties, "property", stats, from);
    if (!from.empty()) stats.botFiles.push_back({"properties", "", from, "", props.values.size()});
    return props;
}

bool writeBotFiles(const BotFolder& folder, const fs::path& dest, const std::map<std::string, std::string>* settings,
                   ImportStats& stats) {
    Writer w(stats);
    writeSets(folder, dest, stats, w);
    writeMaps(folder, dest, stats, w);
    if (settings) {
        writeTables(folder, dest, *settings, stats, w);
        writePredicateDefaults(folder, dest, stats, w);
    } else {
        if (!folder.tables.empty())
            stats.botFileNotes.push_back("Tables not written: they go into a personality (import with --into DIR)");
        if (!folder.predicateDefaults.empty())
            stats.botFileNotes.push_back("Predicate defaults not written: they go into a personality (import with --into DIR)");
    }
    return w.ok();
}

} // namespace velwin::import
