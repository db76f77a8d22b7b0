// Substitution files applied from rules parsed once per state of the file:
// the file is still read again whenever it changed on disk.
#include "botfiles.h"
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

// The file's name for an error line.
std::string name_of(std::FILE* file) {
    const EngineCore& c = core();
    if (file == c.substitute.get()) return c.settings.substitutefile;
    if (file == c.person.get()) return c.settings.personfile;
    if (file == c.person2.get()) return c.settings.person2file;
    if (file == c.personf.get()) return c.settings.personffile;
    return "a substitution file";
}

// The rules of a file, read as every reader of these tables reads them
// (engine/botfiles: the engine's 'SEARCH' 'REPLACEMENT' lines, and the
// "search","replacement" and JSON forms too), applied here rule by rule in
// file order. The search is upper-cased and an apostrophe in it is the
// backquote the subject holds; a rule whose search occurs inside its own
// replacement is skipped.
void parse_rules(std::string_view content, std::vector<Rule>& rules, std::FILE* file) {
    rules.clear();
    const botfiles::TableFile table = botfiles::read_table(content);
    for (const auto& p : table.problems)
        error_message(name_of(file) + ":" + std::to_string(p.line) + ": " + p.reason + "\n");
    for (const botfiles::TableRule& r : table.rules) {
        Rule rule;
        rule.search = r.search;
        rule.replacement = r.replacement;
        to_upper(rule.search);
        for (char& ch : rule.search)
            if (ch == '\'') ch = '`';
        if (rule.replacement.find(rule.search) != std::string::npos) continue;
        if (rule.search.size() >= 2) {
            rule.first_pair = pair_of(rule.search[0], rule.search[1]);
            rule.last_pair = pair_of(rule.search[rule.search.size() - 2], rule.search.back());
        }
        rules.push_back(std::move(rule));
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
        parse_rules(content, rf.rules, file);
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
