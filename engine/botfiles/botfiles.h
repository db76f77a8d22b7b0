// The files a bot brings beside its AIML, read one way for everyone who
// reads them: the engine at start-up (both dialects' substitution tables,
// the standard mode's sets, maps and predicate defaults) and velwin-import
// when it takes a bot in. Each reader takes UTF-8 text in any form the
// bots' layouts use and says, with the line, what it could not read.
//
// Forms:
//   sets    one entry a line; or JSON, an array of entries, each a string or
//           an array of words (the hosted platforms' .set files)
//   pairs   key:value (maps) or name=value / name:value (properties,
//           predicate defaults) a line; or JSON, an array of [key, value]
//           pairs or an object
//   tables  'SEARCH' 'REPLACEMENT' lines (the engine's own), "search","replacement"
//           lines, or JSON, an array of [search, replacement] pairs
// JSON may stand on one line or many. Every reader is bounded: a file
// larger than kMaxFileBytes or nested deeper than kMaxJsonDepth is refused,
// and no input deepens the call stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velwin::botfiles {

inline constexpr std::size_t kMaxFileBytes = 16u << 20;
inline constexpr int kMaxJsonDepth = 8;
// Longer set entries are refused: a set is tried entry length by entry
// length at every place of a pattern.
inline constexpr std::size_t kMaxEntryWords = 64;

// Something left out, and where (line 1 is the first; 0 for the whole file).
struct Problem {
    std::size_t line = 0;
    std::string reason;
};

enum class Form { Lines, Json };

struct SetFile {
    Form form = Form::Lines;
    std::vector<std::string> entries;  // words joined by one space
    std::vector<Problem> problems;
};
SetFile read_set(std::string_view text);

struct PairsFile {
    Form form = Form::Lines;
    std::vector<std::pair<std::string, std::string>> pairs;  // trimmed, in file order
    std::vector<Problem> problems;
};
// `separators`: the characters that may end a line's key, tried in order
// (":" for maps, "=:" for properties and predicate defaults). With
// `comments`, lines starting with '#' or ';' are comments.
PairsFile read_pairs(std::string_view text, std::string_view separators, bool comments);

struct TableRule {
    std::string search, replacement;  // as the file writes them (' kept)
    std::size_t line = 0;
};
struct TableFile {
    Form form = Form::Lines;
    std::vector<TableRule> rules;
    std::vector<Problem> problems;
};
// A rule written in the quoted or JSON form whose search does not begin
// and end with a space is a rule for whole words: both texts get a space at
// each end. A rule whose search is empty or a lone space (it would rewrite
// nothing, or every space) is refused.
TableFile read_table(std::string_view text);

// The rules as a one-pass application wants them. A table written for
// rule-by-rule application passes words through intermediate tokens
// (" my " -> " your2 ", later " your2 " -> " your "): a replacement that is
// such a token (a word with a mark that is no letter at its end or start)
// and the search of a rule written after it, which takes the mark away, is
// replaced by that rule's replacement. Every other replacement stays as it
// is, so a swap table (" with you " <-> " with me ") stays a swap. Texts are
// compared as comparable() gives them.
std::vector<TableRule> resolve_chains(std::vector<TableRule> rules);

// Texts compared the way tables and pairs compare them: white space runs
// made one space, trimmed, ASCII letters upper-cased.
std::string comparable(std::string_view text);

}  // namespace velwin::botfiles
