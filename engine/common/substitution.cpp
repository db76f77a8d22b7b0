// Substitution files applied from rules parsed once per state of the file:
// the file is still read again whenever it changed on disk.
#include "engine_core.h"
#include "file_watch.h"

#include <cstring>
#include <map>

namespace velwin {

namespace {

struct Rule {
    std::string search;  // upper case, never empty
    std::string replacement;
    std::uint16_t first_pair = 0, last_pair = 0;  // where the search may start and end
};

struct RuleFile {
    FileWatch watch;
    std::vector<Rule> rules;
};

std::uint16_t pair_of(char a, char b) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(a) * 67u + static_cast<unsigned char>(b)) & 4095u);
}

// The rule of one line: the texts between its first four single quotes,
// comments after '#' dropped; none when the line is no rule.
bool parse_rule(std::string line, Rule& rule) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::size_t q[4];
    std::size_t from = 0;
    int found = 0;
    for (; found < 4; ++found) {
        std::size_t p = line.find('\'', from);
        if (p == std::string::npos) break;
        q[found] = p;
        from = p + 1;
    }
    if (found < 4) return false;
    rule.search = line.substr(q[0] + 1, q[1] - q[0] - 1);
    rule.replacement = line.substr(q[2] + 1, q[3] - q[2] - 1);
    to_upper(rule.search);
    if (rule.search.empty() || rule.replacement.find(rule.search) != std::string::npos) return false;
    if (rule.search.size() >= 2) {
        rule.first_pair = pair_of(rule.search[0], rule.search[1]);
        rule.last_pair = pair_of(rule.search[rule.search.size() - 2], rule.search.back());
    }
    return true;
}

void parse_rules(std::string_view content, std::vector<Rule>& rules) {
    rules.clear();
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? content.size() : nl + 1;
        std::string line(content.substr(pos, end - pos));
        pos = end;
        // Lines read as the engine reads every text file: "\r\n" ends one as "\n".
        if (line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r')
            line.erase(line.size() - 2, 1);
        Rule rule;
        if (parse_rule(std::move(line), rule)) rules.push_back(std::move(rule));
    }
}

// Which characters and character pairs a text holds: most rules are ruled
// out by a lookup instead of a search.
struct Presence {
    std::uint64_t pairs[64];
    std::uint64_t chars[4];
    void take(const std::string& text) {
        std::memset(pairs, 0, sizeof pairs);
        std::memset(chars, 0, sizeof chars);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            chars[c >> 6] |= std::uint64_t{1} << (c & 63);
            if (i + 1 < text.size()) {
                const std::uint16_t p = pair_of(text[i], text[i + 1]);
                pairs[p >> 6] |= std::uint64_t{1} << (p & 63);
            }
        }
    }
    bool may_hold(const Rule& r) const {
        if (r.search.size() == 1) {
            const unsigned char c = static_cast<unsigned char>(r.search[0]);
            return chars[c >> 6] >> (c & 63) & 1;
        }
        return (pairs[r.first_pair >> 6] >> (r.first_pair & 63) & 1) &&
               (pairs[r.last_pair >> 6] >> (r.last_pair & 63) & 1);
    }
};

}  // namespace

void substitute(std::FILE* file, std::string& text) {
    if (!file) return;
    to_upper(text);
    for (char& ch : text)
        if (ch == '\'') ch = '`';
    text.insert(text.begin(), ' ');
    text.push_back(' ');

    // The few files open at a time; streams of earlier start-ups are forgotten.
    static std::map<std::FILE*, RuleFile> files;
    if (files.size() > 16 && !files.contains(file)) files.clear();
    const int fd = fileno(file);
    RuleFile& rf = files[file];
    if (!rf.watch.unchanged(fd)) {
        std::string content;
        if (!rf.watch.read(fd, content)) {
            rf.watch = FileWatch{};
            content.clear();
        }
        parse_rules(content, rf.rules);
    }
    Presence present;
    present.take(text);
    for (const Rule& r : rf.rules) {
        if (!present.may_hold(r) || text.find(r.search) == std::string::npos) continue;
        replace_all(text, r.search, r.replacement);
        present.take(text);
    }
    text.erase(0, 1);
}

}  // namespace velwin
