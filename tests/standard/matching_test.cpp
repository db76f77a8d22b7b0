// Matching: wildcards, their priority, captures, <that> and <topic>.
#include "standard_testutil.h"

using namespace standardtest;

TEST(StandardMatching, Table) {
    const std::vector<Case> cases = {
        {"exact beats star", cat("HELLO *", "star") + cat("HELLO THERE", "exact"), {{"hello there", "exact"}, {"hello you", "star"}}},
        {"underscore beats exact", cat("_ THERE", "under") + cat("HELLO THERE", "exact"), {{"Hello there!", "under"}}},
        {"word beats star", cat("* CATS", "star") + cat("I LIKE *", "word"), {{"I like cats", "word"}}},
        {"wildcard takes one word or more", cat("HELLO *", "star"), {{"hello", ""}, {"hello a b c", "star"}}},
        {"several wildcards with indexes",
         cat("* LIKES * AND *", "<star index=\"3\"/>/<star index=\"2\"/>/<star/>"),
         {{"Anna likes red wine and old cheese", "old cheese/red wine/Anna"}}},
        {"star index out of range is empty", cat("A *", "[<star index=\"2\"/>]"), {{"a b", "[]"}}},
        {"backtracks past a dead end", cat("A B C", "abc") + cat("A * D", "ad:<star/>"), {{"a b d", "ad:b"}, {"a b x d", "ad:b x"}}},
        {"that: last sentence of the previous reply",
         cat("HI", "Hello. Do you like movies?") + cat("YES", "yes what", "") + cat("YES", "Good: movies.", "DO YOU LIKE MOVIES"),
         {{"hi", "Hello. Do you like movies?"}, {"yes", "Good: movies."}, {"yes", "yes what"}}},
        {"thatstar",
         cat("ASK", "Do you like green tea?") + cat("YES", "You like <thatstar/>.", "DO YOU LIKE *"),
         {{"ask", "Do you like green tea?"}, {"yes", "You like green tea."}}},
        {"a wildcard that takes nothing at the end of the input is a star, not a thatstar",
         cat("SAY", "Said it.") + cat("HELLO #", "[<star/>][<thatstar/>]", "SAID *") + cat("BYE *", "[<thatstar/>][<topicstar/>]"),
         {{"say", "Said it."}, {"hello", "[][it]"}, {"say", "Said it."}, {"bye now", "[Said it][]"}}},
        {"topic with topicstar",
         cat("SET", "<think><set name=\"topic\">old cars</set></think>ok") +
             "<topic name=\"OLD *\"><category><pattern>WHAT</pattern><template>about old <topicstar/></template></category></topic>" +
             cat("WHAT", "no topic"),
         {{"what", "no topic"}, {"set", "ok"}, {"what", "about old cars"}}},
        {"punctuation and case do not count", cat("WHAT IS YOUR NAME", "Zorva"), {{"What's your name?", "Zorva"}, {"what is, your NAME", "Zorva"}, {"what your name", ""}}},
        {"sentences answered one by one", cat("HELLO", "Hi!") + cat("HOW ARE YOU", "Fine."), {{"Hello! How are you?", "Hi! Fine."}}},
        {"no match answers empty", cat("HELLO", "Hi"), {{"goodbye", ""}}},
        {"later duplicate replaces earlier", cat("X", "first") + cat("X", "second"), {{"x", "second"}}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(StandardMatching, ManyWildcardsStayBounded) {
    // Every way of cutting the line among many wildcards fails before the
    // catch-all wins; failed places are not searched twice.
    std::string pattern;
    for (int i = 0; i < 12; ++i) pattern += "* ";
    Personality p({aiml(cat(pattern + "NEVER", "no") + cat("*", "fallback"))});
    ASSERT_TRUE(p.started());
    std::string line;
    for (int i = 0; i < 60; ++i) line += "word ";
    EXPECT_EQ(p.ask(line), "fallback");
    // A line far longer runs out of the search's steps: one error line, no
    // answer for it, and the next line is answered as usual.
    enginetest::CapturedMessages messages(p.dir());
    for (int i = 0; i < 3000; ++i) line += "word ";
    EXPECT_EQ(p.ask(line), "");
    EXPECT_NE(messages.text().find("took too long"), std::string::npos) << messages.text();
    EXPECT_EQ(p.ask("hello"), "fallback");
}
