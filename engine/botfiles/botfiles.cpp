#include "botfiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

namespace velwin::botfiles {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (is_blank(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

std::size_t words_in(std::string_view entry) {
    return entry.empty() ? 0 : static_cast<std::size_t>(std::count(entry.begin(), entry.end(), ' ')) + 1;
}

std::string_view without_bom(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// The lines of a text with their numbers; "\r\n" ends a line as "\n" does.
template <typename F>
void each_line(std::string_view text, F&& f) {
    std::size_t pos = 0, number = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        f(line, ++number);
        pos = nl + 1;
    }
}

bool looks_like_json(std::string_view text) {
    const std::string_view t = trim(text);
    return !t.empty() && (t.front() == '[' || t.front() == '{');
}

// Line numbers of byte offsets.
class Lines {
public:
    explicit Lines(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') ends_.push_back(i);
    }
    std::size_t of(std::size_t offset) const {
        return static_cast<std::size_t>(std::lower_bound(ends_.begin(), ends_.end(), offset) - ends_.begin()) + 1;
    }

private:
    std::vector<std::size_t> ends_;
};

// A JSON document read whole, and where each item of its outer array (or
// each key of its outer object) begins, so a bad item is named by its line.
// The nesting is checked by a scan before the parser sees it.
struct Json {
    nlohmann::json doc;
    std::vector<std::size_t> items;  // byte offsets
    bool ok = false;
};

Json parse_json(std::string_view text, std::vector<Problem>& problems, const Lines& lines) {
    Json j;
    int depth = 0;
    bool in_string = false, escaped = false, expect_item = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (is_blank(c)) continue;
        if (depth == 1 && expect_item && c != ']' && c != '}') {
            j.items.push_back(i);
            expect_item = false;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) {
                problems.push_back({lines.of(i), "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels; not read"});
                return j;
            }
            if (depth == 1) expect_item = true;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_item = true;
        }
    }
    try {
        j.doc = nlohmann::json::parse(text);
        j.ok = true;
    } catch (const nlohmann::json::parse_error& e) {
        problems.push_back({lines.of(e.byte > 0 ? e.byte - 1 : 0), "not valid JSON; not read"});
    } catch (const nlohmann::json::exception&) {
        problems.push_back({0, "not valid JSON; not read"});
    }
    return j;
}

std::size_t item_line(const Json& j, std::size_t index, const Lines& lines) {
    return index < j.items.size() ? lines.of(j.items[index]) : 0;
}

std::string scalar_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

bool is_scalar(const nlohmann::json& v) { return v.is_string() || v.is_number() || v.is_boolean(); }

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '"' || s[i + 1] == '\\')) ++i;
        out += s[i];
    }
    return out;
}

// A "search","replacement" line (it begins with a double quote). The
// fields end at the first quote-comma-quote (spaces around the comma
// allowed) after the opening quote, so the first field may itself be a
// quote (""","x") and a comma inside the quotes is text.
bool quoted_pair(std::string_view t, std::string& search, std::string& replacement) {
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            ++i;
            continue;
        }
        if (t[i] != '"') continue;
        std::size_t j = i + 1;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
        if (j >= t.size() || t[j] != ',') continue;
        ++j;
        while (j < t.size() && (t[j] == ' ' || t[j] == '\t')) ++j;
        if (j >= t.size() || t[j] != '"') continue;
        const std::size_t close = t.find_last_of('"');
        if (close <= j) return false;
        // Nothing but a separator may follow the closing quote.
        if (t.substr(close + 1).find_first_not_of(" \t,;") != std::string_view::npos) return false;
        search = unescape(t.substr(1, i - 1));
        replacement = unescape(t.substr(j + 1, close - j - 1));
        return true;
    }
    return false;
}

// The engine's own line: the texts between the first four single quotes,
// a comment after '#' dropped.
bool engine_rule(std::string_view line, std::string& search, std::string& replacement) {
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::size_t q[4];
    std::size_t from = 0;
    for (int found = 0; found < 4; ++found) {
        q[found] = line.find('\'', from);
        if (q[found] == std::string_view::npos) return false;
        from = q[found] + 1;
    }
    search = std::string(line.substr(q[0] + 1, q[1] - q[0] - 1));
    replacement = std::string(line.substr(q[2] + 1, q[3] - q[2] - 1));
    return true;
}

// Adds a rule unless it would rewrite nothing or every space (a run of
// spaces made one is a rule of its own); `words`
// keeps a rule of the quoted or JSON form to whole words.
void add_rule(TableFile& table, std::string search, std::string replacement, std::size_t line, bool words) {
    if (search.empty()) {
        table.problems.push_back({line, "the search is empty: the rule would rewrite the empty text; refused"});
        return;
    }
    if (search.size() == 1 && is_blank(search[0])) {
        table.problems.push_back({line, "the search is a lone space: the rule would rewrite every space; refused"});
        return;
    }
    if (words && (search.front() != ' ' || search.back() != ' ')) {
        search = " " + search + " ";
        replacement = " " + replacement + " ";
    }
    table.rules.push_back({std::move(search), std::move(replacement), line});
}

}  // namespace

std::string comparable(std::string_view text) {
    std::string out = collapse(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c == '`') c = '\'';
    }
    return out;
}

SetFile read_set(std::string_view text) {
    SetFile set;
    text = without_bom(text);
    if (text.size() > kMaxFileBytes) {
        set.problems.push_back({0, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB; not read"});
        return set;
    }
    auto add = [&](std::string entry, std::size_t line) {
        entry = collapse(entry);
        if (entry.empty()) return;
        if (words_in(entry) > kMaxEntryWords) {
            set.problems.push_back({line, "an entry of more than " + std::to_string(kMaxEntryWords) + " words; left out"});
            return;
        }
        set.entries.push_back(std::move(entry));
    };
    if (!looks_like_json(text)) {
        each_line(text, [&](std::string_view line, std::size_t n) { add(std::string(line), n); });
        return set;
    }
    set.form = Form::Json;
    const Lines lines(text);
    Json j = parse_json(text, set.problems, lines);
    if (!j.ok) return set;
    if (!j.doc.is_array()) {
        set.problems.push_back({1, "a set in JSON is an array of entries; not read"});
        return set;
    }
    for (std::size_t i = 0; i < j.doc.size(); ++i) {
        const auto& e = j.doc[i];
        std::string entry;
        bool ok = e.is_string();
        if (ok) {
            entry = e.get<std::string>();
        } else if (e.is_array()) {
            ok = true;
            for (const auto& w : e) {
                ok = ok && w.is_string();
                if (ok) entry += w.get<std::string>() + " ";
            }
        }
        if (!ok) {
            set.problems.push_back({item_line(j, i, lines), "an entry that is neither a text nor a list of words; left out"});
            continue;
        }
        add(std::move(entry), item_line(j, i, lines));
    }
    return set;
}

PairsFile read_pairs(std::string_view text, std::string_view separators, bool comments) {
    PairsFile file;
    text = without_bom(text);
    if (text.size() > kMaxFileBytes) {
        file.problems.push_back({0, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB; not read"});
        return file;
    }
    auto add = [&](std::string_view key, std::string_view value, std::size_t line) {
        key = trim(key);
        if (key.empty()) {
            file.problems.push_back({line, "no key before the separator; left out"});
            return;
        }
        file.pairs.emplace_back(std::string(key), std::string(trim(value)));
    };
    if (!looks_like_json(text)) {
        each_line(text, [&](std::string_view line, std::size_t n) {
            const std::string_view t = trim(line);
            if (t.empty() || (comments && (t.front() == '#' || t.front() == ';'))) return;
            for (char sep : separators) {
                const std::size_t at = t.find(sep);
                if (at == std::string_view::npos) continue;
                add(t.substr(0, at), t.substr(at + 1), n);
                return;
            }
            std::string seps;
            for (char sep : separators) seps += std::string(seps.empty() ? "" : " or ") + "\"" + sep + "\"";
            file.problems.push_back({n, "no " + seps + " between a key and its value; left out"});
        });
        return file;
    }
    file.form = Form::Json;
    const Lines lines(text);
    Json j = parse_json(text, file.problems, lines);
    if (!j.ok) return file;
    if (j.doc.is_object()) {
        std::size_t i = 0;
        for (const auto& [k, v] : j.doc.items()) {
            if (is_scalar(v)) add(k, scalar_text(v), item_line(j, i, lines));
            else file.problems.push_back({item_line(j, i, lines), "\"" + k + "\" has no text value; left out"});
            ++i;
        }
        return file;
    }
    if (!j.doc.is_array()) {
        file.problems.push_back({1, "pairs in JSON are an array of [key, value] or an object; not read"});
        return file;
    }
    for (std::size_t i = 0; i < j.doc.size(); ++i) {
        const auto& e = j.doc[i];
        if (e.is_array() && e.size() == 2 && e[0].is_string() && is_scalar(e[1]))
            add(e[0].get<std::string>(), scalar_text(e[1]), item_line(j, i, lines));
        else
            file.problems.push_back({item_line(j, i, lines), "not a [key, value] pair; left out"});
    }
    return file;
}

TableFile read_table(std::string_view text) {
    TableFile table;
    text = without_bom(text);
    if (text.size() > kMaxFileBytes) {
        table.problems.push_back({0, "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB; not read"});
        return table;
    }
    if (looks_like_json(text)) {
        table.form = Form::Json;
        const Lines lines(text);
        Json j = parse_json(text, table.problems, lines);
        if (!j.ok) return table;
        if (!j.doc.is_array()) {
            table.problems.push_back({1, "a table in JSON is an array of [search, replacement] pairs; not read"});
            return table;
        }
        for (std::size_t i = 0; i < j.doc.size(); ++i) {
            const auto& e = j.doc[i];
            const std::size_t line = item_line(j, i, lines);
            if (e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string())
                add_rule(table, e[0].get<std::string>(), e[1].get<std::string>(), line, true);
            else
                table.problems.push_back({line, "not a [search, replacement] pair; left out"});
        }
        return table;
    }
    each_line(text, [&](std::string_view line, std::size_t n) {
        const std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') return;
        std::string search, replacement;
        if (t.front() == '"' && quoted_pair(t, search, replacement)) {
            add_rule(table, std::move(search), std::move(replacement), n, true);
        } else if (engine_rule(t, search, replacement)) {
            add_rule(table, std::move(search), std::move(replacement), n, false);
        } else {
            table.problems.push_back({n, "not a rule ('SEARCH' 'REPLACEMENT' or \"search\",\"replacement\"); left out"});
        }
    });
    return table;
}

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80;
}

// Whether `token` is `word` with a mark that is no letter at its end or
// start ("YOUR2" and "YOUR"): an intermediate token, not a word of its own.
bool marks(std::string_view token, std::string_view word) {
    if (word.empty() || token.size() <= word.size()) return false;
    const std::size_t extra = token.size() - word.size();
    auto no_letter = [](std::string_view s) { return std::none_of(s.begin(), s.end(), is_letter) && s.find(' ') == std::string_view::npos; };
    return (token.substr(0, word.size()) == word && no_letter(token.substr(word.size()))) ||
           (token.substr(extra) == word && no_letter(token.substr(0, extra)));
}

}  // namespace

std::vector<TableRule> resolve_chains(std::vector<TableRule> rules) {
    // Where each search is written, in file order.
    std::map<std::string, std::vector<std::size_t>> at;
    for (std::size_t i = 0; i < rules.size(); ++i) at[comparable(rules[i].search)].push_back(i);
    // Each step takes a mark away, so a chain ends; it is a step or two in
    // the tables that use one.
    constexpr int kMaxSteps = 16;
    std::vector<std::string> resolved(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        std::size_t pos = i;
        for (int step = 0; step < kMaxSteps; ++step) {
            const std::string token = comparable(rules[pos].replacement);
            auto it = at.find(token);
            if (it == at.end()) break;
            auto later = std::upper_bound(it->second.begin(), it->second.end(), pos);
            if (later == it->second.end() || !marks(token, comparable(rules[*later].replacement))) break;
            pos = *later;
        }
        resolved[i] = rules[pos].replacement;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) rules[i].replacement = std::move(resolved[i]);
    return rules;
}

}  // namespace velwin::botfiles
