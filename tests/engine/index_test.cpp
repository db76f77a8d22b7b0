// Pattern index: the build of the work files, the letter index and reuse.
#include "core_testutil.h"

using namespace velwin;
using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;

namespace {

std::string category(const std::string& pattern, const std::string& tmpl, const std::string& that = "") {
    std::string c = "<category>\n<pattern>" + pattern + "</pattern>\n";
    if (!that.empty()) c += "<that>" + that + "</that>\n";
    return c + "<template>" + tmpl + "</template>\n</category>\n";
}

class Index : public ::testing::Test {
protected:
    void SetUp() override { enginetest::reset_core(); }
    void TearDown() override { enginetest::reset_core(); }

    void personality(const std::vector<std::string>& files) {
        std::string list;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string name = "aiml/f" + std::to_string(i) + ".aiml";
            write_file(dir / name, "<zorva>\n" + files[i] + "</zorva>\n");
            list += (dir / name) + "\n";
        }
        write_file(dir / "aiml/list.txt", list);
        write_file(dir / "zorva.ini", "aimlfile=" + (dir / "aiml/list.txt") + "\npatternfile=" + (dir / "work/patterns.txt") +
                                          "\ntemplatefile=" + (dir / "work/templates.txt") +
                                          "\nunsortedfile=" + (dir / "work/unsorted.txt") + "\n");
        std::filesystem::create_directories(dir.path() / "work");
    }
    std::string patterns() { return read_file(dir / "work/patterns.txt"); }

    ScratchDir dir;
};

}  // namespace

TEST_F(Index, BuildGroupsLinesByFirstCharacterInLoadOrder) {
    personality({category("HELLO", "h") + category("_ THANKS", "u") + category("* THANKS", "s") +
                     category("hello", "lower") + category("ABOUT *", "a"),
                 category("HI", "hi") + category("12 MONKEYS", "m") + category("YES", "y", "DO YOU LIKE MOVIES")});
    enginetest::CapturedMessages messages(dir);
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    const std::string p = patterns();
    // Letter groups in order, then the other group in load order.
    const std::string want_other = "_ THANKS<tpos=";
    std::size_t a = p.find("ABOUT *"), h = p.find("HELLO<"), hi = p.find("HI<"), y = p.find("YES<that>");
    std::size_t u = p.find(want_other), s = p.find("* THANKS"), l = p.find("hello<"), m = p.find("12 MONKEYS");
    EXPECT_TRUE(a < h && h < hi && hi < y && y < u && u < s && s < l && l < m) << p;
    EXPECT_EQ(a, 0u);

    // Every pattern line leads to its template line.
    const std::string t = read_file(dir / "work/templates.txt");
    auto template_of = [&](const std::string& pattern) {
        std::size_t at = p.find(pattern + "<tpos=");
        if (pattern == "YES") at = p.find("YES<that>");
        std::size_t num = p.find("<tpos=", at) + 6;
        long pos = std::stol(p.substr(num));
        return t.substr(pos, t.find('\n', pos) - pos);
    };
    EXPECT_EQ(template_of("HELLO"), "h</template>");
    EXPECT_EQ(template_of("* THANKS"), "s</template>");
    EXPECT_EQ(template_of("12 MONKEYS"), "m</template>");
    EXPECT_EQ(template_of("YES"), "y</template>");

    // The index points at each group's first line; empty letters at the next group.
    EXPECT_EQ(group_start('A'), 0);
    EXPECT_EQ(group_start('B'), static_cast<long>(h));
    EXPECT_EQ(group_start('H'), static_cast<long>(h));
    EXPECT_EQ(group_start('I'), static_cast<long>(y));
    EXPECT_EQ(group_start('Y'), static_cast<long>(y));
    EXPECT_EQ(group_start('Z'), static_cast<long>(u));
    EXPECT_EQ(group_start('*'), static_cast<long>(u));
    EXPECT_EQ(group_start('h'), static_cast<long>(u));  // lower case reads the other group

    std::size_t ends = 0;
    for (std::size_t at = 0; (at = t.find("<end of file>\n", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(ends, 2u);  // one per AIML file
    EXPECT_EQ(t.substr(t.size() - 14), "<end of file>\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work/unsorted.txt"));
    EXPECT_NE(messages.text().find("\nSorting Patterns: ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST_F(Index, ScanOfExistingFilesGivesTheSameIndexAsTheBuild) {
    personality({category("BEE", "b") + category("* X", "x") + category("DOG", "d") + category("ANT", "a")});
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    const auto built = core().letter_index;
    enginetest::reset_core();
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));  // reuses the work files
    for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ*"))
        if (c == 'A' || c == 'B' || c == 'D' || c == '*') {
            EXPECT_EQ(group_start(c), built[group_of(c)]) << c;
        }
    // Groups without lines keep what they had: 0 on a fresh core.
    EXPECT_EQ(group_start('C'), 0);
}

TEST_F(Index, AllLetterPatternsLeaveTheOtherGroupAtTheEnd) {
    personality({category("HELLO", "h") + category("WHY", "w")});
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    EXPECT_EQ(group_start('*'), static_cast<long>(patterns().size()));
}

TEST_F(Index, ExistingWorkFilesAreReusedUntilOneIsRemoved) {
    personality({category("HELLO", "first")});
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    const std::string before = patterns();
    write_file(dir / "aiml/f0.aiml", "<zorva>\n" + category("GOODBYE", "second") + "</zorva>\n");
    enginetest::reset_core();
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    EXPECT_EQ(patterns(), before);
    std::filesystem::remove(dir.path() / "work/templates.txt");
    enginetest::reset_core();
    ASSERT_TRUE(engine_start(dir / "zorva.ini"));
    EXPECT_EQ(patterns(), "GOODBYE<tpos=0>\n");
}

TEST_F(Index, FailedBuildLeavesPartialFilesThatTheNextStartUses) {
    personality({category("GOOD", "g"), "<category>\n<pattern>BAD</pattern>\n</category><category>\n"});
    enginetest::CapturedMessages messages(dir);
    EXPECT_FALSE(engine_start(dir / "zorva.ini"));
    EXPECT_EQ(patterns(), "");
    EXPECT_EQ(read_file(dir / "work/templates.txt"), "g</template>\n<end of file>\n");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "work/unsorted.txt"));
    enginetest::reset_core();
    EXPECT_TRUE(engine_start(dir / "zorva.ini"));
}

TEST_F(Index, CountMismatchFailsStartUp) {
    personality({"<category><pattern>A</pattern><template>a</template></category>\n"
                 "<category><pattern>B</pattern><template>b</template></category>\n"});
    enginetest::CapturedMessages messages(dir);
    EXPECT_FALSE(engine_start(dir / "zorva.ini"));
    EXPECT_NE(messages.text().find("Pattern/Template count mismatch\n"), std::string::npos);
}

TEST_F(Index, MissingAimlListFailsWithoutLeavingWorkFiles) {
    personality({category("A", "a")});
    std::filesystem::remove(dir.path() / "aiml/list.txt");
    enginetest::CapturedMessages messages(dir);
    EXPECT_FALSE(engine_start(dir / "zorva.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work/patterns.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "work/templates.txt"));
    EXPECT_NE(messages.text().find("AIML list not found"), std::string::npos);
}
