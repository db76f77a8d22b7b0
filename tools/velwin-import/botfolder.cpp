#include "collections.h"

#include "importer.h"
#include "initfile.h"
#include "textcodec.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace velwin::import {
namespace fs = std::filesystem;

namespace {

std::string collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool readText(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) out.erase(0, 3);
    out = decodeLenient(out).utf8;
    return true;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The quoted strings of a line, with \" and \\ inside.
std::vector<std::string> quoted(std::string_view line) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        std::string s;
        std::size_t j = i + 1;
        for (; j < line.size() && line[j] != '"'; ++j) {
            if (line[j] == '\\' && j + 1 < line.size()) ++j;
            s += line[j];
        }
        if (j >= line.size()) break;
        out.push_back(std::move(s));
        i = j;
    }
    return out;
}

std::string ruleLine(std::string search, std::string replacement) {
    auto pad = [](std::string s) {
        for (char& c : s)
            if (c == '\'') c = '`';
        if (s.empty() || s.front() != ' ') s.insert(s.begin(), ' ');
        if (s.back() != ' ') s.push_back(' ');
        return s;
    };
    return "'" + pad(std::move(search)) + "' '" + pad(std::move(replacement)) + "'\n";
}

} // namespace

bool parseSet(std::string_view text, bool json, std::vector<std::string>& entries) {
    entries.clear();
    if (json) {
        const auto doc = nlohmann::json::parse(text, nullptr, false);
        if (!doc.is_array()) return false;
        for (const auto& e : doc) {
            std::string entry;
            if (e.is_string()) entry = e.get<std::string>();
            else if (e.is_array())
                for (const auto& w : e)
                    if (w.is_string()) entry += w.get<std::string>() + " ";
            entry = collapse(entry);
            if (!entry.empty()) entries.push_back(entry);
        }
        return true;
    }
    for (std::string_view line : lines(text)) {
        std::string entry = collapse(line);
        if (!entry.empty()) entries.push_back(entry);
    }
    return true;
}

bool parseMap(std::string_view text, bool json, std::vector<std::pair<std::string, std::string>>& pairs) {
    pairs.clear();
    if (json) {
        const auto doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_object()) {
            for (const auto& [k, v] : doc.items())
                if (v.is_string()) pairs.emplace_back(collapse(k), collapse(v.get<std::string>()));
            return true;
        }
        if (!doc.is_array()) return false;
        for (const auto& e : doc)
            if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
                pairs.emplace_back(collapse(e[0].get<std::string>()), collapse(e[1].get<std::string>()));
        return true;
    }
    for (std::string_view line : lines(text)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string key = collapse(line.substr(0, colon));
        // A key with a colon of its own cannot be written back; such lines are rare.
        if (!key.empty()) pairs.emplace_back(std::move(key), collapse(line.substr(colon + 1)));
    }
    return true;
}

std::string substitutionLines(std::string_view text) {
    std::string out;
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_array()) {
        for (const auto& e : doc)
            if (e.is_array() && e.size() >= 2 && e[0].is_string() && e[1].is_string())
                out += ruleLine(e[0].get<std::string>(), e[1].get<std::string>());
        return out;
    }
    for (std::string_view line : lines(text)) {
        std::string_view t = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '\'') {
            out += std::string(line) + "\n";  // already the engine's form
            continue;
        }
        const auto q = quoted(t);
        if (q.size() >= 2) out += ruleLine(q[0], q[1]);
    }
    return out;
}

bool importCollections(const std::vector<fs::path>& inputs, const fs::path& dest, bool personality, ImportStats& stats) {
    std::error_code ec;
    std::set<fs::path> roots;
    for (const fs::path& in : inputs) {
        fs::path dir = fs::is_directory(in, ec) ? in : in.parent_path();
        dir = fs::weakly_canonical(fs::absolute(dir, ec), ec);
        roots.insert(dir);
        roots.insert(dir.parent_path());
    }
    bool ok = true;
    auto note = [&](const std::string& s) { stats.collectionNotes.push_back(s); };
    auto files = [&](const fs::path& dir) {
        std::vector<fs::path> out;
        if (!fs::is_directory(dir, ec)) return out;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.is_regular_file(ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    };
    std::size_t sets = 0, maps = 0;
    for (const fs::path& root : roots) {
        for (const bool isSet : {true, false}) {
            for (const fs::path& f : files(root / (isSet ? "sets" : "maps"))) {
                const std::string ext = lower(f.extension().string());
                if (ext != ".txt" && ext != ".json" && ext != (isSet ? ".set" : ".map")) continue;
                std::string text, error;
                if (!readText(f, text)) {
                    note("Not read: " + f.string());
                    ok = false;
                    continue;
                }
                std::string body;
                if (isSet) {
                    std::vector<std::string> entries;
                    if (!parseSet(text, ext == ".json", entries)) {
                        note("Set " + f.string() + " is not a JSON array; not imported");
                        continue;
                    }
                    for (const auto& e : entries) body += e + "\n";
                } else {
                    std::vector<std::pair<std::string, std::string>> pairs;
                    if (!parseMap(text, ext == ".json", pairs)) {
                        note("Map " + f.string() + " is not JSON pairs; not imported");
                        continue;
                    }
                    for (const auto& [k, v] : pairs) body += k + ":" + v + "\n";
                }
                const fs::path out = dest / (isSet ? "sets" : "maps") / (lower(f.stem().string()) + ".txt");
                fs::create_directories(out.parent_path(), ec);
                if (!writeFileAtomic(out, body, error)) {
                    note("Not written: " + out.string() + ": " + error);
                    ok = false;
                    continue;
                }
                ++(isSet ? sets : maps);
            }
        }
        if (!personality) continue;
        // Substitution tables: the set's own person, person2, gender, normal and denormal.
        const std::pair<const char*, const char*> tables[] = {{"person", PersonalityLayout::personFile},
                                                              {"person2", PersonalityLayout::person2File},
                                                              {"gender", PersonalityLayout::genderFile},
                                                              {"normal", PersonalityLayout::substituteFile},
                                                              {"denormal", "data/denormal.txt"}};
        for (const char* folder : {"substitutions", "config"}) {
            for (const fs::path& f : files(root / folder)) {
                const std::string stem = lower(f.stem().string());
                for (const auto& [name, target] : tables) {
                    if (stem != name) continue;
                    std::string text, error;
                    if (!readText(f, text)) continue;
                    const std::string rules = substitutionLines(text);
                    if (rules.empty()) {
                        note("Table " + f.string() + " holds no rule; the built-in " + name + " table stays");
                        continue;
                    }
                    const fs::path out = dest / target;
                    if (!writeFileAtomic(out, rules, error)) {
                        note("Not written: " + out.string() + ": " + error);
                        ok = false;
                        continue;
                    }
                    note(std::string("Table ") + name + " from " + f.string() + " -> " + out.string());
                }
            }
        }
    }
    if (sets || maps) note("Sets: " + std::to_string(sets) + ", maps: " + std::to_string(maps) + " written under " + dest.string());
    return ok;
}

} // namespace velwin::import
