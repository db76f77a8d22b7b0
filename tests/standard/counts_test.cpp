// <size/> and <vocabulary/> for the loaded bot: the categories it holds
// (one given twice is one, and the later of the two answers) and the words
// of its patterns, thats, topics and sets.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardCounts, CategoriesGivenTwiceAreOneAndTheLaterAnswers) {
    // The same pattern, that and topic, written differently and in two files.
    Personality p({aiml(cat("HELLO", "first") + cat("Hello, there", "one") + cat("YES", "plain") +
                        cat("YES", "after hi", "HI") + "<topic name=\"PETS\">" + cat("YES", "pets") + "</topic>"),
                   aiml(cat("hello", "second") + cat("HELLO THERE", "two") +
                        "<category><pattern>YES</pattern><that>hi</that><template>after hi, again</template></category>" +
                        cat("HI", "Hi.") + cat("S", "<size/>"))});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("hello"), "second");
    EXPECT_EQ(p.ask("hello there"), "two");
    EXPECT_EQ(p.ask("yes"), "plain");
    EXPECT_EQ(p.ask("hi"), "Hi.");
    EXPECT_EQ(p.ask("yes"), "after hi, again");
    // HELLO, HELLO THERE, YES, YES after HI, YES in PETS, HI, S.
    EXPECT_EQ(p.ask("s"), "7");
}

TEST(StandardCounts, Table) {
    const std::map<std::string, std::string> sets = {{"../sets/color.txt", "red\ngreen\ndark blue\nRED\n"}};
    const std::vector<Case> cases = {
        // HELLO WORLD GOOD BYE DO YOU LIKE CATS, then red green dark blue.
        {"vocabulary: the words of patterns, thats, topics and sets, each once",
         cat("HELLO WORLD", "x") + cat("hello", "y") + cat("GOOD *", "z", "DO YOU LIKE *") +
             "<topic name=\"CATS\">" + cat("BYE", "b") + "</topic>" + cat("I LIKE <set>color</set>", "c") +
             cat("V", "<vocabulary/>"),
         {{"v", "14"}}},
        {"size grows by what a chatter teaches",
         cat("S", "<size/>") + cat("TEACH", "<learn><category><pattern>NEW</pattern><template>new</template></category></learn>ok"),
         {{"s", "2"}, {"teach", "ok"}, {"new", "new"}, {"s", "3"}}},
    };
    for (const Case& c : cases) run_case(c, sets);
}
