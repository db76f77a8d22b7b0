// The Unicode helpers the reply runs through: white space collapsed as one
// simple reading would (runs of ASCII read eight bytes at a time must not
// change it), words cut and folded.
#include "unicode.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One space between runs of anything else, none at either end.
std::string collapsed_slowly(std::string_view text) {
    std::string out;
    bool pending = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        if (velwin::uni::is_space(velwin::uni::next(text, pos))) {
            pending = true;
            continue;
        }
        if (pending && !out.empty()) out += ' ';
        pending = false;
        out.append(text.substr(at, pos - at));
    }
    return out;
}

}  // namespace

TEST(StandardUnicode, CollapseSpaces) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {" ", ""}, {"a", "a"}, {"abcdefgh", "abcdefgh"}, {"abcdefg  h", "abcdefg h"},
        {"abcdefgh ijklmnop", "abcdefgh ijklmnop"}, {"abcdefg\tijklmnop", "abcdefg ijklmnop"},
        {"abcdefgh  ijklmnop", "abcdefgh ijklmnop"}, {" abcdefghijklmnop ", "abcdefghijklmnop"},
        {"abc\x1f" "defghijk", "abc defghijk"}, {"caf\xc3\xa9  au lait", "caf\xc3\xa9 au lait"},
        {"a\xc2\xa0" "b", "a b"}, {"one\xe3\x80\x80two", "one two"}, {"x\n\n\ny", "x y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(velwin::uni::collapse_spaces(in), out) << '[' << in << ']';
    // Texts of every length made of letters, spaces and the odd tab, control
    // byte or letter beyond ASCII, against the simple reading.
    std::mt19937 gen(39);
    const std::string alphabet[] = {"a", "b", " ", " ", "\t", "\x1f", "\x01", "\xc3\xa9", "Z", "."};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(gen() % 40);
        for (int k = 0; k < n; ++k) text += alphabet[gen() % (round % 3 == 0 ? 10 : 5)];
        EXPECT_EQ(velwin::uni::collapse_spaces(text), collapsed_slowly(text)) << '[' << text << ']';
    }
}

TEST(StandardUnicode, WordsAreCutAndFolded) {
    const auto words = velwin::uni::split_words("Hello, wörld! It's 42-nd 我爱", false);
    std::vector<std::string> folded;
    for (const auto& w : words) folded.push_back(w.folded);
    EXPECT_EQ(folded, (std::vector<std::string>{"HELLO", "WÖRLD", "IT", "S", "42", "ND", "我", "爱"}));
    EXPECT_EQ(words[1].begin, 7u);
    EXPECT_EQ(words[1].end, 13u);
}
