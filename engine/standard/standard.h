// The standard mode: AIML 2.0 (and 1.0.1) files answered as the standards
// say, in any script. Chosen by "aimlmode=standard" in the init file;
// everything is held in memory and text is UTF-8 throughout.
#pragma once

#include "botfiles.h"
#include "graph.h"
#include "template_tree.h"
#include "unicode.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velwin::standard {

// A table of 'SEARCH' 'REPLACEMENT' rules (the substitution file format),
// applied in one pass, case-insensitively, on word boundaries.
struct SubstitutionTable {
    struct Rule {
        std::u32string search;  // folded to upper case, with ' as `
        std::string replacement;
    };
    std::vector<Rule> rules;  // longest first
    // Any form botfiles::read_table takes; false when it holds no rule.
    // What could not be read goes to `problems` (with its line).
    bool parse(std::string_view content, std::vector<botfiles::Problem>* problems = nullptr);
    std::string apply(std::string_view text) const;
    // Sorts the rules by what follows their opening space (done by parse).
    void index();

private:
    // Rules (by position in `rules`) whose search goes on with that ASCII
    // character after its opening space; the last list holds the others.
    std::vector<std::vector<std::uint32_t>> by_second_;
};

// A reply as it was said, cut into its sentences (punctuation kept) only
// when they are asked for.
class Reply {
public:
    explicit Reply(std::string text) : text_(std::move(text)) {}
    const std::vector<std::string>& sentences() const;

private:
    std::string text_;
    mutable bool cut_ = false;
    mutable std::vector<std::string> sentences_;
};

// What one chatter said and was told lately, newest first.
struct History {
    std::deque<std::string> inputs;                  // sentences
    std::deque<Reply> replies;
    std::deque<std::string> requests, responses;     // whole lines and whole replies
};
inline constexpr std::size_t kHistoryLength = 16;

// Template ids from here on are learned categories' slots.
inline constexpr std::uint32_t kLearnedBase = 0x40000000u;
// Bounds on what chatters teach: per chatter with <learn>, in all, with
// <learnf> (kept on disk), and the size of one learned category's XML.
inline constexpr std::size_t kLearnPerChatter = 200;
inline constexpr std::size_t kLearnedLimit = 20000;
inline constexpr std::size_t kLearnfLimit = 1000;
inline constexpr std::size_t kLearnedCategoryBytes = 4096;
// The owner of a category learned with <learnf>: every chatter.
inline constexpr std::string_view kEveryone = "\x01";

struct LearnedSlot {
    std::vector<std::pair<std::string, std::uint32_t>> by_owner;  // session key (or kEveryone), template
};

// The words of a text the reply needs again and again (the last sentence
// of the previous reply, the topic) and their ids in the graph.
struct WordsAtHand {
    bool valid = false;
    std::string text;
    std::vector<uni::Word> words;
    std::vector<WordId> ids;
    std::size_t graph_words = 0;  // the graph's words when the ids were taken
};

struct State {
    Graph graph;
    TemplateTree tree;
    std::vector<std::uint32_t> templates;  // template id -> its <template> node in `tree`
    std::size_t categories = 0;

    SubstitutionTable substitutions, person, person2, gender, denormal;
    // Maps by lower-case name: folded key -> value.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> maps;
    std::unordered_set<std::string> set_returns_name;  // predicates whose <set> gives the name
    // The bot's predicate defaults (data/pdefaults.txt): lower-case name ->
    // the value a predicate has for a chatter until it is set.
    std::unordered_map<std::string, std::string> predicate_defaults;
    std::filesystem::path personality;                 // <learn> reads only below it
    std::filesystem::path learnf_file;                 // where <learnf> keeps its categories

    std::vector<LearnedSlot> learned;
    std::unordered_map<std::string, std::size_t> learned_by_owner;
    std::size_t learned_total = 0;
    std::vector<std::string> learnf_categories;  // as XML, kept in learnf_file

    std::unordered_map<std::string, History> histories;  // by session key
    History* history_at_hand = nullptr;                  // the current chatter's, and their key
    std::string history_key;
    WordsAtHand that_at_hand, topic_at_hand;
    bool system_noted = false;
    double load_seconds = 0;

    // Forgets every category (the sets, maps and tables stay).
    void clear_categories();
    // Forgets what every chatter said and was told.
    void forget_histories();
};

State& state();
// The current chatter's history (sessions keyed by the user name).
History& current_history();
// The current chatter's session key.
std::string session_key_now();

// Start-up after the init file is read: loads the bot's variables, the
// tables, sets, maps and every AIML file of the list, then what <learnf>
// kept. False (with a message) when the list cannot be read.
bool start(const std::string& init_path);
bool respond(const std::string& line, std::string& reply);

// Loads one AIML document from bytes in its declared encoding; false with
// `error` set when it is refused. `source` names it in messages.
bool load_document(std::string_view bytes, const std::string& source, std::string& error);
bool load_file(const std::filesystem::path& path);
// Sets (one entry a line, or JSON) and maps (key:value a line, or JSON),
// named by their files' names; the form is told by the content. `source`
// names the file in error lines.
void load_set_text(std::string_view name, std::string_view content, const std::string& source);
void load_map_text(std::string_view name, std::string_view content, const std::string& source);

// What predicates and bot properties read when nobody set them (values.cpp).
// The predicate's value, else the bot's predicate default; nothing when neither.
std::optional<std::string> predicate(std::string_view name);
// The same without a copy: valid until a variable is set; null when neither.
const std::string* predicate_find(std::string_view name);
// What an unset predicate reads: the bot property default-get, else empty.
std::string unset_predicate();
// A bot property; unset or empty, the bot's default-property, else "unknown".
std::string bot_property(std::string_view name);
// Reads the predicate defaults (name=value lines, or any form of
// botfiles::read_pairs); a missing file leaves none.
void load_predicate_defaults(const std::filesystem::path& file);

// A category a chatter teaches (<learn>: `owner` is the session key; <learnf>:
// kEveryone, also kept on disk). The XML is one <category>. False with
// `error` when it is refused.
bool learn_category(const std::string& xml, const std::string& owner, std::string& error);

// Evaluation of one template for one match.
struct MatchContext {
    std::vector<std::string> stars, thatstars, topicstars;
};
std::string evaluate(std::uint32_t templ, const MatchContext& ctx);
// Answers one sentence (already without its ending punctuation); used by
// the reply and by <srai>.
std::string answer(std::string_view sentence);
// The same with the sentence's words already cut out.
std::string answer(std::string_view sentence, const std::vector<uni::Word>& words);

// A text as the matcher sees it: words cut out and folded.
std::vector<std::string> normalise(std::string_view text);
// A text split into sentences at . ! ? and their wide forms; with
// `keep_ends` each sentence keeps the mark that ended it.
std::vector<std::string> split_sentences(std::string_view text, bool keep_ends = false);
// The words of a text folded and joined by one space: how map keys compare.
std::string folded_key(std::string_view text);

// The maps computed rather than listed: successor, predecessor, plural,
// singular; nothing for another name or a key they do not take.
std::optional<std::string> builtin_map(std::string_view name, std::string_view key);

// The built-in tables.
std::string_view default_person();
std::string_view default_person2();
std::string_view default_gender();

}  // namespace velwin::standard
