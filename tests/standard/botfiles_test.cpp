// The readers of a bot's files beside its AIML (engine/botfiles): every
// form the layouts use, what cannot be read named by its line, the bounds,
// and the one rule by which swap tables and tables with intermediate tokens
// both come out right in one pass.
#include "botfiles.h"

#include <gtest/gtest.h>

using namespace velwin::botfiles;

namespace {

std::string entries(const SetFile& s) {
    std::string out;
    for (const auto& e : s.entries) out += "[" + e + "]";
    return out;
}

std::string pairs(const PairsFile& f) {
    std::string out;
    for (const auto& [k, v] : f.pairs) out += "[" + k + "|" + v + "]";
    return out;
}

std::string rules(const std::vector<TableRule>& rs) {
    std::string out;
    for (const auto& r : rs) out += "[" + r.search + "|" + r.replacement + "]";
    return out;
}

std::string problems(const std::vector<Problem>& ps) {
    std::string out;
    for (const auto& p : ps) out += std::to_string(p.line) + ":" + p.reason.substr(0, p.reason.find(';')) + "\n";
    return out;
}

}  // namespace

TEST(BotFiles, Sets) {
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "w ";
    const struct {
        const char* what;
        std::string text;
        const char* entries;
        const char* problems;
    } cases[] = {
        {"JSON on one line", "[[\"dog\"],[\"cat\"],[\"guinea\",\"pig\"]]", "[dog][cat][guinea pig]", ""},
        {"JSON on many lines, strings too", "[\n  [\"red\"],\n  \"dark blue\",\n  [\"green\"]\n]\n", "[red][dark blue][green]", ""},
        {"one entry a line", "dog\r\n  guinea   pig \n\ncat", "[dog][guinea pig][cat]", ""},
        {"a byte-order mark", "\xEF\xBB\xBF[[\"x\"]]", "[x]", ""},
        {"an item that is no entry, by its line", "[\n [\"a\"],\n {\"b\": 1},\n [\"c\", 2]\n]", "[a]",
         "3:an entry that is neither a text nor a list of words\n4:an entry that is neither a text nor a list of words\n"},
        {"broken JSON, by its line", "[\n[\"a\"],\n[\"b\"\n", "", "4:not valid JSON\n"},
        {"not an array", "{\"a\": 1}", "", "1:a set in JSON is an array of entries\n"},
        {"nested too deep", std::string(9, '[') + std::string(9, ']'), "", "1:nested deeper than 8 levels\n"},
        {"an entry too long", "[\"" + seventy + "\"]", "", "1:an entry of more than 64 words\n"},
    };
    for (const auto& c : cases) {
        const SetFile s = read_set(c.text);
        EXPECT_EQ(entries(s), c.entries) << c.what;
        EXPECT_EQ(problems(s.problems), c.problems) << c.what;
    }
    EXPECT_EQ(read_set(std::string(kMaxFileBytes + 1, 'a')).problems.size(), 1u);
}

TEST(BotFiles, Pairs) {
    const struct {
        const char* what;
        const char* text;
        const char* seps;
        bool comments;
        const char* pairs;
        const char* problems;
    } cases[] = {
        {"a map in JSON on one line", "[[\"France\",\"Paris\"],[\"New Zealand\",\"Wellington\"]]", ":", false,
         "[France|Paris][New Zealand|Wellington]", ""},
        {"a map in JSON on many lines", "[\n [\"dog\", \"woof\"],\n [\"cat\", \"meow\"]\n]", ":", false, "[dog|woof][cat|meow]", ""},
        {"a JSON object", "{\"a\": \"1\", \"age\": 8}", ":", false, "[a|1][age|8]", ""},
        {"key:value lines, the first colon splits", "France:Paris\ntime: 10:30\n", ":", false, "[France|Paris][time|10:30]", ""},
        {"a line without a colon", "a:b\nnothing\n:c\n", ":", false, "[a|b]",
         "2:no \":\" between a key and its value\n3:no key before the separator\n"},
        {"properties: = before :, comments", "# note\nname = Zorva\nurl:http://x\n; also\n", "=:", true,
         "[name|Zorva][url|http://x]", ""},
        {"an item that is no pair, by its line", "[\n [\"a\", \"b\"],\n [\"c\"],\n [\"d\", [\"e\"]]\n]", "=:", true, "[a|b]",
         "3:not a [key, value] pair\n4:not a [key, value] pair\n"},
    };
    for (const auto& c : cases) {
        const PairsFile f = read_pairs(c.text, c.seps, c.comments);
        EXPECT_EQ(pairs(f), c.pairs) << c.what;
        EXPECT_EQ(problems(f.problems), c.problems) << c.what;
    }
}

// Tables read exactly: program-y's quoted pairs as such files write them,
// the engine's own lines, JSON; a rule that would rewrite a lone space or
// the empty text is refused with its line.
TEST(BotFiles, Tables) {
    const struct {
        const char* what;
        const char* text;
        const char* rules;
        const char* problems;
    } cases[] = {
        {"a quote that becomes a space", "\"\"\",\" \"", "[ \" |   ]", ""},
        {"a comma inside the quotes is text", "\"a, b\",\"c\"\n\" x \" , \" y \"", "[ a, b | c ][ x | y ]", ""},
        {"escaped quotes", "\"\\\"\",\"q\"", "[ \" | q ]", ""},
        {"the engine's own lines, comments", "# table\n' I AM ' ' you are '  # note\n'DR.' 'Dr'",
         "[ I AM | you are ][DR.|Dr]", ""},
        {"JSON on many lines", "[\n  [\" I am \", \" you are \"],\n  [\"dont\", \"do not\"]\n]", "[ I am | you are ][ dont | do not ]", ""},
        {"a lone space, the empty text, and no rule at all",
         "\" dont \",\" do not \"\n\" \",\" , \"\n\"\",\"x\"\n'' 'x'\nnot a rule\n' ' ' , '",
         "[ dont | do not ]",
         "2:the search is a lone space: the rule would rewrite every space\n"
         "3:the search is empty: the rule would rewrite the empty text\n"
         "4:the search is empty: the rule would rewrite the empty text\n"
         "5:not a rule ('SEARCH' 'REPLACEMENT' or \"search\",\"replacement\")\n"
         "6:the search is a lone space: the rule would rewrite every space\n"},
        {"a run of spaces made one is a rule", "'  ' ' '\n\"  \",\" \"", "[  | ][  | ]", ""},
        {"a JSON item that is no pair", "[[\"a\",\"b\"],\n[\" \",\"x\"],\n[1,2]]", "[ a | b ]",
         "2:the search is a lone space: the rule would rewrite every space\n3:not a [search, replacement] pair\n"},
    };
    for (const auto& c : cases) {
        const TableFile t = read_table(c.text);
        EXPECT_EQ(rules(t.rules), c.rules) << c.what;
        EXPECT_EQ(problems(t.problems), c.problems) << c.what;
    }
}

// One rule for both kinds of person and gender tables.
TEST(BotFiles, ChainsOfIntermediateTokensAreResolvedAndSwapsStay) {
    const struct {
        const char* what;
        const char* text;
        const char* resolved;
    } cases[] = {
        {"a swap table stays a swap", "\" with you \",\" with me \"\n\" with me \",\" with you \"",
         "[ with you | with me ][ with me | with you ]"},
        {"three words that turn about", "' I ' ' you '\n' ME ' ' you '\n' YOU ' ' me '", "[ I | you ][ ME | you ][ YOU | me ]"},
        {"intermediate tokens are followed to their word",
         "\" my \",\" your2 \"\n\" your \",\" my2 \"\n\" your2 \",\" your \"\n\" my2 \",\" my \"",
         "[ my | your ][ your | my ][ your2 | your ][ my2 | my ]"},
        {"a token's rule written before it is not followed (rule by rule it would not be)",
         "\" your2 \",\" your \"\n\" my \",\" your2 \"", "[ your2 | your ][ my | your2 ]"},
        {"a word is not a token of another word", "\" her \",\" him \"\n\" him \",\" her \"\n\" x \",\" hers \"\n\" hers \",\" her \"",
         "[ her | him ][ him | her ][ x | hers ][ hers | her ]"},
        {"tokens in several steps", "\"a\",\"b22\"\n\"b22\",\"b2\"\n\"b2\",\"b\"", "[ a | b ][ b22 | b ][ b2 | b ]"},
    };
    for (const auto& c : cases) {
        const TableFile t = read_table(c.text);
        EXPECT_EQ(rules(resolve_chains(t.rules)), c.resolved) << c.what;
    }
}
