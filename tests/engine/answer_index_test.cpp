// The pattern index against the line scan: on generated sets and on hand
// written work files both must pick the same winner for every input, and the
// index must follow the work file when it changes.
#include "answer_testutil.h"
#include "matcher.h"
#include "pattern_index.h"

#include <random>

using namespace velwin;
using enginetest::AnswerTest;
using enginetest::Category;

namespace {

const char* const kWords[] = {"A",  "I",   "HELLO", "HI", "YOU", "ARE",  "HOW", "WHAT", "IS",
                              "12", "2",   "-",     "X",  "XY",  "THE",  "CATS", "ZORVA", "DO"};
const char* const kPunctuation[] = {",", "'", "?", ".", "!", "`", "#"};

class Generator {
public:
    explicit Generator(unsigned seed) : gen_(seed) {}

    int pick(int n) { return static_cast<int>(gen_() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return pick(100) < percent; }
    std::string word() { return kWords[pick(std::size(kWords))]; }

    // A pattern or that-pattern: wildcards at any place, glued to words or
    // standing alone, the bot's name, punctuation, now and then lower case.
    std::string pattern(bool with_botname) {
        const int tokens = pick(6);
        std::string p;
        for (int i = 0; i < tokens; ++i) {
            if (i) p += chance(90) ? " " : "";
            const int kind = pick(100);
            if (kind < 12) p += "*";
            else if (kind < 22) p += "_";
            else if (kind < 27) p += word() + "*";
            else if (kind < 31) p += "*" + word();
            else if (kind < 36 && with_botname) p += "<name/>";
            else if (kind < 40) p += word() + kPunctuation[pick(std::size(kPunctuation))];
            else p += word();
        }
        if (tokens == 0 && chance(50)) p = chance(50) ? "*" : "_";
        if (chance(5)) {
            for (char& c : p)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        if (chance(4)) p = " " + p;
        return p;
    }

    // Text that a pattern with its wildcards filled in would match.
    std::string fill(const std::string& pattern, const std::string& botname) {
        std::string out = pattern;
        std::size_t at;
        while ((at = out.find("<name/>")) != std::string::npos) out.replace(at, 7, botname);
        std::string filled;
        for (char c : out) {
            if (c == '*' || c == '_') {
                const int n = pick(3);
                for (int k = 0; k < n; ++k) filled += (k ? " " : "") + word();
            } else {
                filled += c;
            }
        }
        return filled;
    }

    std::string words(int n) {
        std::string s;
        for (int k = 0; k < n; ++k) s += (k ? " " : "") + word();
        return s;
    }

    std::mt19937& engine() { return gen_; }

private:
    std::mt19937 gen_;
};

struct GeneratedSet {
    std::vector<Category> categories;
    std::vector<std::string> patterns, thats;
};

GeneratedSet generate(Generator& g, int count, bool botname_patterns) {
    GeneratedSet set;
    for (int i = 0; i < count; ++i) {
        std::string pattern = g.pattern(botname_patterns);
        if (!set.patterns.empty() && g.chance(15)) {
            // Equal patterns, some of them read from another group: a
            // leading blank moves a line to the other group, and the bot's
            // name may be written as its value or as the tag.
            pattern = set.patterns[g.pick(set.patterns.size())];
            if (g.chance(30)) pattern = " " + pattern;
            const std::size_t name = pattern.find("ZORVA");
            if (botname_patterns && name != std::string::npos && g.chance(50)) pattern.replace(name, 5, "<name/>");
        }
        std::string that;
        if (g.chance(20)) that = g.pattern(botname_patterns);
        if (that.empty() && g.chance(3)) that = "*";
        set.patterns.push_back(pattern);
        if (!that.empty()) set.thats.push_back(that);
        set.categories.push_back({pattern, "t" + std::to_string(i), that});
    }
    return set;
}

std::string input_for(Generator& g, const GeneratedSet& set, const std::string& botname) {
    const int kind = g.pick(100);
    if (kind < 50) return g.fill(set.patterns[g.pick(set.patterns.size())], botname);
    if (kind < 80) return g.words(g.pick(8));
    if (kind < 88) return g.words(50 + g.pick(400));  // long sentences
    // Text the normalisation never leaves, which a reduction may still ask for.
    std::string s = g.fill(set.patterns[g.pick(set.patterns.size())], botname);
    if (g.chance(50)) s.insert(g.pick(s.size() + 1), g.chance(50) ? "*" : "_");
    if (g.chance(30)) s = " " + s + " ";
    if (g.chance(30)) s += kPunctuation[g.pick(std::size(kPunctuation))];
    return s;
}

std::string previous_reply_for(Generator& g, const GeneratedSet& set, const std::string& botname) {
    const int kind = g.pick(100);
    if (kind < 15 || set.thats.empty()) return "";
    std::string s = kind < 70 ? g.fill(set.thats[g.pick(set.thats.size())], botname) : g.words(g.pick(6));
    if (g.chance(40)) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        s += "?";
    }
    return s;
}

class IndexAgainstScan : public AnswerTest {
protected:
    // Answers `inputs` rounds of random inputs through the index and the
    // scan and records every disagreement (the first few in full).
    void compare(Generator& g, const GeneratedSet& set, const std::string& botname, int inputs) {
        for (int i = 0; i < inputs; ++i) {
            const std::string input = input_for(g, set, botname);
            core().previous_reply = previous_reply_for(g, set, botname);
            const long by_index = find_best(input);
            const std::string index_pattern = core().best_pattern;
            const long by_scan = find_best_scan(input);
            const std::string scan_pattern = core().best_pattern;
            ++compared_;
            if (by_index == kNoMatch) ++unmatched_;
            if (by_index != by_scan || index_pattern != scan_pattern) {
                if (++disagreements_ <= 5)
                    ADD_FAILURE() << "input '" << input << "' after '" << core().previous_reply << "' botname '"
                                  << botname << "': index " << by_index << " '" << index_pattern << "', scan "
                                  << by_scan << " '" << scan_pattern << "'";
            }
        }
    }

    int compared_ = 0, unmatched_ = 0, disagreements_ = 0;
};

TEST_F(IndexAgainstScan, GeneratedSetsAgreeOnEveryWinner) {
    struct Shape {
        unsigned seed;
        int categories;
        bool botname_patterns;
        const char* botname;  // null: no such variable
    };
    const Shape shapes[] = {
        {1, 40, false, nullptr},   {2, 300, true, "ZORVA"},   {3, 300, true, "Zorva"},
        {4, 1500, true, "ZORVA"},  {5, 800, true, nullptr},   {6, 60, true, "HI *"},
        {7, 800, false, "ZORVA"},  {8, 2500, true, "ZORVA"},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE("seed " + std::to_string(shape.seed));
        Generator g(shape.seed);
        const GeneratedSet set = generate(g, shape.categories, shape.botname_patterns);
        start(set.categories);
        const std::string botname = shape.botname ? shape.botname : "ZORVA";
        if (shape.botname) var_set("botname", shape.botname);
        compare(g, set, botname, 1500);
        // The bot's name may change between replies.
        var_set("botname", "XY");
        compare(g, set, "XY", 300);
    }
    EXPECT_EQ(disagreements_, 0) << "of " << compared_;
    // The inputs must reach both sides of the rules, not only "no match".
    EXPECT_LT(unmatched_, compared_ / 2);
}

// Work files nobody built: lines out of group order, lines without a
// position, broken tags, blank lines, CR endings, no final line break, and
// group starts that point into the middle of a line.
TEST_F(IndexAgainstScan, HandWrittenWorkFilesAgreeToo) {
    for (unsigned seed = 11; seed < 19; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        const GeneratedSet set = generate(g, 200, true);
        start(set.categories);
        var_set("botname", "ZORVA");
        find_best("HELLO");  // the index of the built file exists

        std::vector<std::string> lines;
        {
            std::istringstream in(enginetest::read_file(dir / "patterns.txt"));
            std::string line;
            while (std::getline(in, line)) lines.push_back(line);
        }
        const char* const junk[] = {"", "\r", "HELLO", "HELLO<that>YOU", "HI<tpos=x>", "HI<tpos=-5>",
                                    "<tpos=3>", "* <that>*</that><tpos=7>\r", "HOW *<tpos=99999999999>",
                                    "X <getvar name=\"botname\"/><that><getvar name=\"botname\"/></that><tpos=1>"};
        for (const char* j : junk) lines.insert(lines.begin() + g.pick(lines.size() + 1), j);
        // Whole files out of order, or only their end (a letter group may
        // then run to the end of the file).
        std::shuffle(lines.begin() + (seed % 2 ? 0 : g.pick(lines.size())), lines.end(), g.engine());
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        if (g.chance(50)) text.pop_back();

        // Starts that the new file does not set again stay where they were.
        for (long& start : core().letter_index) start = g.pick(static_cast<int>(text.size()) + 10);
        enginetest::write_file(dir / "patterns.txt", text);
        compare(g, set, "ZORVA", 800);
    }
    EXPECT_EQ(disagreements_, 0) << "of " << compared_;
}

// A start-up on unchanged work files takes the index stored beside them;
// a stored index that no longer fits them, or that was damaged, is never
// used, whatever its bytes.
TEST_F(IndexAgainstScan, AStoredIndexIsUsedOnlyWhenItFitsTheWorkFile) {
    Generator g(21);
    const GeneratedSet set = generate(g, 400, true);
    start(set.categories);
    var_set("botname", "ZORVA");
    find_best("HELLO");
    ASSERT_FALSE(current_pattern_index()->figures().loaded);
    const std::string stored = dir / "patterns.idx";
    const std::string good = enginetest::read_file(stored);
    ASSERT_FALSE(good.empty());

    auto restart = [&] {
        ASSERT_TRUE(engine_start(dir / "zorva.ini"));
        var_set("botname", "ZORVA");
    };
    restart();
    find_best("HELLO");
    EXPECT_TRUE(current_pattern_index()->figures().loaded);
    compare(g, set, "ZORVA", 300);

    int loaded = 0;
    for (int i = 0; i < 60; ++i) {
        std::string bytes = good;
        switch (i % 3) {
        case 0: bytes[g.pick(bytes.size())] ^= static_cast<char>(1 + g.pick(255)); break;
        case 1: bytes.resize(g.pick(bytes.size())); break;
        default: bytes.insert(g.pick(bytes.size() + 1), std::string(1 + g.pick(64), '\x01')); break;
        }
        enginetest::write_file(stored, bytes);
        restart();
        find_best("HELLO");
        loaded += current_pattern_index()->figures().loaded;
        compare(g, set, "ZORVA", 40);
    }
    EXPECT_LE(loaded, 3) << "only bytes the index never reads may change unseen";

    // Work files rebuilt from another set: the stored index is of the old ones.
    Generator other(22);
    const GeneratedSet changed = generate(other, 400, true);
    enginetest::write_file(stored, good);
    start(changed.categories);
    var_set("botname", "ZORVA");
    find_best("HELLO");
    EXPECT_FALSE(current_pattern_index()->figures().loaded);
    compare(other, changed, "ZORVA", 300);
    EXPECT_EQ(disagreements_, 0) << "of " << compared_;
}

class IndexFollowsTheFile : public AnswerTest {};

TEST_F(IndexFollowsTheFile, AChangedWorkFileIsSeenByTheNextReply) {
    start({{"HELLO", "one"}, {"HI", "two"}, {"*", "any"}});
    EXPECT_EQ(answer_sentence("HELLO"), "one");
    const std::string built = enginetest::read_file(dir / "patterns.txt");
    const std::string templates = enginetest::read_file(dir / "templates.txt");
    const std::string hi_at = built.substr(built.find("HI<tpos="));

    struct Change {
        const char* what;
        std::string patterns;
        const char* input;
        const char* answer;
    };
    const Change changes[] = {
        // Same size, same place: only the content tells.
        {"in place", "HELLZ" + built.substr(5), "HELLO", "any"},
        {"a line added to a letter group", "HALLO" + hi_at.substr(2, hi_at.find('\n') - 1) + built, "HALLO", "two"},
        {"a line removed", built.substr(0, built.find("HI<")) + built.substr(built.find("*<")), "HI", "any"},
        {"emptied", "", "HELLO", ""},
        {"back as built", built, "HI", "two"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        std::ofstream(dir / "patterns.txt", std::ios::binary | std::ios::trunc) << c.patterns;
        EXPECT_EQ(answer_sentence(c.input), c.answer);
        const std::string by_index = core().best_pattern;
        find_best_scan(c.input);
        EXPECT_EQ(by_index, core().best_pattern);
    }
    EXPECT_EQ(enginetest::read_file(dir / "templates.txt"), templates);
}

TEST_F(IndexFollowsTheFile, AnUnchangedFileKeepsItsIndex) {
    start({{"HELLO", "one"}, {"HI", "two"}});
    answer_sentence("HELLO");
    const PatternIndex* first = current_pattern_index();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->figures().lines, 2u);
    for (int i = 0; i < 3; ++i) answer_sentence("HI");
    EXPECT_EQ(current_pattern_index(), first);
}

}  // namespace
