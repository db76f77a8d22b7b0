// The standard mode: AIML 1.0.1 files answered as the standard says, in any
// script. Chosen by "aimlmode=standard" in the init file; everything is held
// in memory and text is UTF-8 throughout.
#pragma once

#include "graph.h"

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
    std::vector<Rule> rules;
    bool parse(std::string_view content);  // false when it holds no rule
    std::string apply(std::string_view text) const;
};

// What one chatter said and was told lately, newest first.
struct History {
    std::deque<std::string> inputs;                  // sentences
    std::deque<std::vector<std::string>> replies;    // each split into sentences
};
inline constexpr std::size_t kHistoryLength = 16;

struct State {
    Graph graph;
    std::string templates;  // every template's XML, one after another
    std::vector<std::pair<std::uint32_t, std::uint32_t>> template_spans;
    std::size_t categories = 0;

    SubstitutionTable substitutions, person, person2, gender;
    std::unordered_set<std::string> set_returns_name;  // predicates whose <set> gives the name
    std::filesystem::path personality;                 // <learn> reads only below it

    std::unordered_map<std::string, History> histories;  // by session key
    bool system_noted = false;
    double load_seconds = 0;
};

State& state();
// The current chatter's history (sessions keyed by the user name).
History& current_history();

// Start-up after the init file is read: loads the bot's variables, the
// tables and every AIML file of the list. False (with a message) when the
// list cannot be read.
bool start(const std::string& init_path);
bool respond(const std::string& line, std::string& reply);

// Loads one AIML document from bytes in its declared encoding; false with
// `error` set when it is refused. `source` names it in messages.
bool load_document(std::string_view bytes, const std::string& source, std::string& error);
bool load_file(const std::filesystem::path& path);

// Evaluation of one template for one match.
struct MatchContext {
    std::vector<std::string> stars, thatstars, topicstars;
};
std::string evaluate(std::uint32_t templ, const MatchContext& ctx);
// Answers one sentence (already without its ending punctuation); used by
// the reply and by <srai>.
std::string answer(std::string_view sentence);

// A text as the matcher sees it: words cut out and folded.
std::vector<std::string> normalise(std::string_view text);
// A text split into sentences at . ! ? and their wide forms.
std::vector<std::string> split_sentences(std::string_view text);

// The bot's name in the variables and the built-in tables.
std::string_view default_person();
std::string_view default_person2();
std::string_view default_gender();

}  // namespace velwin::standard
