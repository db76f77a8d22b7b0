// Substitution from parsed rules against applying the file line by line.
#include "core_testutil.h"

#include <random>

using namespace velwin;
using enginetest::ScratchDir;
using enginetest::write_file;

namespace {

// The file read line by line for every text, each rule applied in turn.
std::string substitute_line_by_line(const std::string& rules, std::string text) {
    to_upper(text);
    for (char& ch : text)
        if (ch == '\'') ch = '`';
    text = " " + text + " ";
    std::size_t pos = 0;
    while (pos < rules.size()) {
        std::size_t nl = rules.find('\n', pos);
        std::size_t end = nl == std::string::npos ? rules.size() : nl + 1;
        std::string line = rules.substr(pos, end - pos);
        pos = end;
        if (line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n') line.erase(line.size() - 2, 1);
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::vector<std::size_t> q;
        for (std::size_t p = line.find('\''); p != std::string::npos && q.size() < 4; p = line.find('\'', p + 1))
            q.push_back(p);
        if (q.size() < 4) continue;
        std::string search = line.substr(q[0] + 1, q[1] - q[0] - 1);
        std::string replacement = line.substr(q[2] + 1, q[3] - q[2] - 1);
        to_upper(search);
        // A search of a lone space would rewrite every space: refused.
        if (search.empty() || search == " " || replacement.find(search) != std::string::npos) continue;
        replace_all(text, search, replacement);
    }
    text.erase(0, 1);
    return text;
}

std::string random_text(std::mt19937& gen, int max_size) {
    static const char alphabet[] = "ABXY `'ab#";
    std::string s;
    const int n = static_cast<int>(gen() % static_cast<unsigned>(max_size + 1));
    for (int i = 0; i < n; ++i) s += alphabet[gen() % (sizeof alphabet - 1)];
    return s;
}

// Rules that feed each other, lower-case and one-character searches,
// comments, CR line ends, lines that are no rule, no final line break.
std::string random_rules(std::mt19937& gen) {
    std::string rules;
    const int n = 1 + static_cast<int>(gen() % 30);
    for (int i = 0; i < n; ++i) {
        std::string search = random_text(gen, 4), replacement = random_text(gen, 5);
        std::erase(search, '\'');
        std::erase(replacement, '\'');
        switch (gen() % 8) {
        case 0: rules += "# only a comment '" + search + "' '" + replacement + "'\n"; break;
        case 1: rules += "'" + search + "' '" + replacement + "\n"; break;
        case 2: rules += "'" + search + "','" + replacement + "'\r\n"; break;
        default: rules += "'" + search + "','" + replacement + "'  # note\n"; break;
        }
    }
    if (gen() % 2) rules.pop_back();
    return rules;
}

TEST(Substitution, ParsedRulesGiveWhatTheFileLineByLineGives) {
    ScratchDir dir;
    std::mt19937 gen(5);
    int compared = 0, changed = 0;
    for (int file = 0; file < 60; ++file) {
        const std::string rules = random_rules(gen);
        write_file(dir / "subst.txt", rules);
        File f = open_file(dir / "subst.txt", "rb");
        ASSERT_TRUE(f);
        for (int i = 0; i < 80; ++i) {
            const std::string in = random_text(gen, 24);
            std::string out = in;
            substitute(f.get(), out);
            const std::string want = substitute_line_by_line(rules, in);
            ASSERT_EQ(out, want) << "rules:\n" << rules << "\ninput '" << in << "'";
            ++compared;
            changed += want != " " + in + " ";
        }
    }
    EXPECT_GT(changed, compared / 4);  // the rules did fire
}

TEST(Substitution, AChangedFileIsReadAgain) {
    ScratchDir dir;
    write_file(dir / "subst.txt", "' CAT ',' DOG '\n");
    File f = open_file(dir / "subst.txt", "rb");
    std::string text = "cat";
    substitute(f.get(), text);
    EXPECT_EQ(text, "DOG ");
    // Same size, same place, at once: only the content tells.
    write_file(dir / "subst.txt", "' CAT ',' COW '\n");
    text = "cat";
    substitute(f.get(), text);
    EXPECT_EQ(text, "COW ");
    write_file(dir / "subst.txt", "");
    text = "cat";
    substitute(f.get(), text);
    EXPECT_EQ(text, "CAT ");
}

}  // namespace
