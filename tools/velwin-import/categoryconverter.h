// Turns one AIML 1.0 <category> element into the three texts of the engine's
// dialect: the pattern, the optional that-pattern and the one-line template.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velwin::import {

// What becomes of <condition>, which the engine cannot evaluate.
enum class ConditionMode {
    First,   // the first branch, unconditionally
    Default, // the branch without a value, or nothing
    Keep     // every branch, as a <random> choice
};

// A category whose elements nest deeper than this below <category> is
// refused: the conversion follows the nesting, and files from elsewhere may
// nest without end. Hand-written sets stay far below it.
constexpr std::size_t kMaxNesting = 100;

struct ConvertedCategory {
    std::string pattern; // UTF-8, upper case, wildcards and <name/> kept
    std::string that;    // empty when the category has none
    std::string templ;   // UTF-8, one line, without the template tags
};

class CategoryConverter {
public:
    explicit CategoryConverter(ConditionMode mode) : mode_(mode) {}

    // Converts `category`; on refusal returns false and says why in `reason`.
    // What was done to this category is in the maps below until the next call:
    // mappings() the references given their engine form, approximations()
    // those kept with a different meaning, unmapped() those the engine cannot
    // express, dropped from the reply.
    bool convert(pugi::xml_node category, ConvertedCategory& out, std::string& reason);
    const std::map<std::string, std::size_t>& mappings() const { return mappings_; }
    const std::map<std::string, std::size_t>& approximations() const { return approximated_; }
    const std::map<std::string, std::size_t>& unmapped() const { return unmapped_; }
    // Engine variables the category reads that the personality must give a
    // value (bot properties, the set's size, the version), with their uses.
    const std::map<std::string, std::size_t>& botVariables() const { return botVariables_; }
    // The chatter's variables the category reads (<get>) and sets (<set>).
    const std::map<std::string, std::size_t>& variablesRead() const { return variablesRead_; }
    const std::map<std::string, std::size_t>& variablesSet() const { return variablesSet_; }

    // A topic name in the engine's form (like a pattern), or empty.
    static std::string topicName(std::string_view name);

private:
    struct Context {
        bool inSrai = false;
        bool inThink = false; // output is dropped; no further <think> may open
    };

    bool convertPattern(pugi::xml_node node, std::string& out, std::string& reason);
    std::string emitChildren(pugi::xml_node node, Context ctx);
    std::string emit(pugi::xml_node node, Context ctx);
    std::string emitText(std::string_view text, Context ctx);
    std::string emitCondition(pugi::xml_node node, Context ctx);
    std::string emitDate(pugi::xml_node node);
    std::string buildRandom(const std::vector<std::string>& items);
    std::string variableName(pugi::xml_node node);
    void count(const std::string& what) { ++mappings_[what]; }
    void approximate(const std::string& what) { ++approximated_[what]; }
    void lose(const std::string& what) { ++unmapped_[what]; }

    ConditionMode mode_;
    std::map<std::string, std::size_t> mappings_, approximated_, unmapped_, botVariables_;
    std::map<std::string, std::size_t> variablesRead_, variablesSet_;
};

// Upper-cases ASCII letters and removes every character the engine strips
// from its input (all but ASCII letters, digits, space and "-"), keeping the
// wildcards "*" and "_"; white space collapses and the ends are trimmed.
// Returns the number of characters removed through `removed`.
std::string normalizePatternText(std::string_view text, std::size_t& removed);

// Collapses runs of spaces into one and trims both ends.
std::string collapseSpaces(std::string_view text);

} // namespace velwin::import
