// Shared text operations of the engine core.
#include "core_testutil.h"

#include <random>

using namespace velwin;

namespace {

// What "replace every occurrence" means: repeat replace_first from the start.
std::string repeated_replace_first(std::string text, const std::string& o, const std::string& n) {
    for (int guard = 0; guard < 100000 && replace_first(text, o, n); ++guard) {
    }
    return text;
}

}  // namespace

TEST(CoreText, ReplaceAllEqualsRepeatedReplaceFirst) {
    struct Case {
        std::string text, old_text, new_text, want;
    };
    const Case cases[] = {
        {" I I ", " I ", " YOU ", " YOU YOU "},  // neighbours share a space
        {" I I I ", " I ", " YOU ", " YOU YOU YOU "},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "a", "a"},  // a replacement that makes a new match before itself
        {"xabcbc", "abc", "a", "xa"},
        {"no match", "zz", "y", "no match"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},  // an empty search text finds nothing
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        replace_all(t, c.old_text, c.new_text);
        EXPECT_EQ(t, c.want) << c.text << " / " << c.old_text;
        EXPECT_EQ(t, repeated_replace_first(c.text, c.old_text, c.new_text)) << c.text;
    }
}

TEST(CoreText, ReplaceAllMatchesRepeatedReplaceFirstOnRandomTexts) {
    std::mt19937 gen(7);
    const char alphabet[] = "ab ";
    auto word = [&](int max) {
        std::string s;
        int n = static_cast<int>(gen() % max);
        for (int i = 0; i < n; ++i) s.push_back(alphabet[gen() % 3]);
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text = word(14), o = word(4) + "a", n = word(4);
        if (n.find(o) != std::string::npos) continue;  // would never end either way
        std::string t = text;
        replace_all(t, o, n);
        ASSERT_EQ(t, repeated_replace_first(text, o, n)) << "'" << text << "' '" << o << "' -> '" << n << "'";
    }
}

TEST(CoreText, ReplaceAllFollowsChainsOfReplacementsOnLongTexts) {
    // Replacements that complete new matches with the text before them, long
    // enough that a chain reaches back past the first match.
    struct Rule {
        std::string old_text, new_text;
    };
    const Rule rules[] = {{"ab", "b"}, {"aab", "ba"}, {"ba", "a"}, {"  ", " "}, {"aba", "b"}, {"ab", "bb"}};
    std::mt19937 gen(11);
    for (const Rule& r : rules) {
        for (int i = 0; i < 200; ++i) {
            std::string text;
            const int n = 1 + static_cast<int>(gen() % 300);
            for (int j = 0; j < n; ++j) text.push_back("ab "[gen() % 3]);
            std::string t = text;
            replace_all(t, r.old_text, r.new_text);
            ASSERT_EQ(t, repeated_replace_first(text, r.old_text, r.new_text))
                << "'" << text << "' '" << r.old_text << "' -> '" << r.new_text << "'";
        }
    }
    std::string t = "aaab";
    replace_all(t, "ab", "b");  // each replacement makes the next one before it
    EXPECT_EQ(t, "b");
}

TEST(CoreText, ReplaceAllOnALongLine) {
    // One replacement per character of a long line: built in one pass.
    std::string t(1 << 18, '?');
    replace_all(t, "?", " . ");
    ASSERT_EQ(t.size(), 3u << 18);
    EXPECT_EQ(t.substr(0, 7), " .  .  ");
    EXPECT_EQ(t.find('?'), std::string::npos);
}

TEST(CoreText, ReplaceAllStopsOnARuleThatKeepsRecreatingItself) {
    // A replacement holding its own search text would grow without end.
    std::string t = "xab";
    replace_all(t, "ab", "aab");
    EXPECT_LT(t.size(), 10 * kTextLimit);
}

TEST(CoreText, ReplaceFirstReportsWhetherItReplaced) {
    std::string t = "a-b-c";
    EXPECT_TRUE(replace_first(t, "-", "+"));
    EXPECT_EQ(t, "a+b-c");
    EXPECT_FALSE(replace_first(t, "#", "+"));
    EXPECT_EQ(t, "a+b-c");
}

TEST(CoreText, RemoveSpan) {
    struct Case {
        std::string text, start, end, want;
    };
    const Case cases[] = {
        {"x<a href=foo>y</a>", "<a href=", ">", "xy</a>"},
        {"x<topic name=\"A\">y", "<topic", ">", "xy"},
        {"no end <a href=foo", "<a href=", ">", "no end <a href=foo"},
        {"> before <a", "<a", ">", "> before <a"},  // end only before start: nothing
        {"none", "<a", ">", "none"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        remove_span(t, c.start, c.end);
        EXPECT_EQ(t, c.want) << c.text;
    }
}

TEST(CoreText, CaseTrimAndWordChars) {
    std::string t = "Hello, \xE9t\xE9 World!";
    to_upper(t);
    EXPECT_EQ(t, "HELLO, \xE9T\xE9 WORLD!");  // only ASCII letters change
    to_lower(t);
    EXPECT_EQ(t, "hello, \xE9t\xE9 world!");

    std::string s = " \t\r\n\v\fmid dle \n";
    trim(s);
    EXPECT_EQ(s, "mid dle");
    std::string blank = " \n ";
    trim(blank);
    EXPECT_EQ(blank, "");

    std::string w = "  What's up-to-date, 42?! ";
    keep_word_chars(w);
    EXPECT_EQ(w, "Whats up-to-date 42");
    std::string punct = "?!.,";
    keep_word_chars(punct);
    EXPECT_EQ(punct, "");

    EXPECT_EQ(find_last("a.b.c", "."), 3u);
    EXPECT_FALSE(find_last("abc", ".").has_value());
}

TEST(CoreText, FindLastAgreesWithReverseFind) {
    const char* texts[] = {"", "<setvar", "x<setvar<setvar y", "<set<setvar", "<<<<setva", "aaaa", "<setvar>"};
    const char* needles[] = {"<setvar", "a", "aa", "<", "r y", ""};
    for (std::string_view t : texts)
        for (std::string_view s : needles) {
            const std::size_t want = t.rfind(s);
            const std::optional<std::size_t> got = find_last(t, s);
            if (want == std::string_view::npos)
                EXPECT_FALSE(got.has_value()) << t << " / " << s;
            else
                EXPECT_EQ(got, want) << t << " / " << s;
        }
}

TEST(CoreText, ReadLineTakesCrLfAsLfAndKeepsLongLines) {
    enginetest::ScratchDir dir;
    std::string longline(40000, 'x');
    enginetest::write_file(dir / "f.txt", "one\r\ntwo\n" + longline + "\nlast");
    File f = open_file(dir / "f.txt", "rb");
    ASSERT_TRUE(f);
    std::string line;
    std::size_t raw = 0;
    ASSERT_TRUE(read_line(f.get(), line, &raw));
    EXPECT_EQ(line, "one\n");
    EXPECT_EQ(raw, 5u);
    ASSERT_TRUE(read_line(f.get(), line));
    EXPECT_EQ(line, "two\n");
    ASSERT_TRUE(read_line(f.get(), line));
    EXPECT_EQ(line, longline + "\n");
    ASSERT_TRUE(read_line(f.get(), line));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(read_line(f.get(), line));
}

TEST(CoreText, BackslashPathsOpen) {
    enginetest::ScratchDir dir;
    enginetest::write_file(dir / "data/zorva.ini", "x");
    std::string windows = dir.path().string() + "\\data\\zorva.ini";
    EXPECT_TRUE(path_exists(windows));
    EXPECT_TRUE(open_file(windows, "rb"));
    EXPECT_FALSE(path_exists(""));
}
