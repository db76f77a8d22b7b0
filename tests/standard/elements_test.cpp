// Template elements of AIML 1.0.1, in document order.
#include "standard_testutil.h"

#include <fstream>

using namespace standardtest;

TEST(StandardElements, Table) {
    const std::vector<Case> cases = {
        {"document order: get after set sees it, before does not",
         cat("GO", "[<get name=\"x\"/>]<think><set name=\"x\">one</set></think>[<get name=\"x\"/>]"), {{"go", "[][one]"}}},
        {"set returns the value", cat("SET *", "<set name=\"it\"><star/></set> kept"), {{"set the sky", "the sky kept"}}},
        {"bot property", cat("NAME", "I am <bot name=\"name\"/>, made by <bot name=\"master\"/>."), {{"name", "I am Zorva, made by Ada."}}},
        {"pattern-side bot property", cat("HELLO <bot name=\"name\"/>", "hi"), {{"hello zorva", "hi"}}},
        {"condition, one value", cat("C", "<condition name=\"mood\" value=\"happy\">glad</condition>.") +
                                     cat("SET *", "<think><set name=\"mood\"><star/></set></think>ok"),
         {{"c", "."}, {"set happy", "ok"}, {"c", "glad."}}},
        {"condition, name and items with default",
         cat("C", "<condition name=\"m\"><li value=\"a\">A</li><li value=\"b *\">B</li><li>other</li></condition>") +
             cat("M *", "<think><set name=\"m\"><star/></set></think>ok"),
         {{"c", "other"}, {"m a", "ok"}, {"c", "A"}, {"m b c", "ok"}, {"c", "B"}}},
        {"condition, items with names",
         cat("C", "<condition><li name=\"p\" value=\"1\">one</li><li name=\"q\" value=\"2\">two</li><li>none</li></condition>") +
             cat("Q", "<think><set name=\"q\">2</set></think>ok"),
         {{"c", "none"}, {"q", "ok"}, {"c", "two"}}},
        {"every condition item is tried, not only the first",
         cat("C", "<condition name=\"m\"><li value=\"x\">X</li><li value=\"y\">Y</li></condition>") +
             cat("Y", "<think><set name=\"m\">y</set></think>ok"),
         {{"y", "ok"}, {"c", "Y"}}},
        {"random picks one item", cat("R", "<random><li>same</li><li>same</li><li>same</li></random>"), {{"r", "same"}}},
        {"srai and sr", cat("HI", "Hello!") + cat("HELLO *", "<sr/>") + cat("GREET", "<srai>hi</srai>"),
         {{"greet", "Hello!"}, {"hello hi", "Hello!"}}},
        {"person swaps first and third person", cat("P *", "<person/>|<person>I gave him my book</person>"),
         {{"p he saw me", "I saw him|he gave me his book"}}},
        {"person2 swaps first and second person", cat("P *", "<person2/>"), {{"p I went with you", "you went with me"}}},
        {"gender", cat("G *", "<gender><star/></gender>"), {{"g she gave him her pen", "he gave her him pen"}}},
        {"case elements", cat("C *", "<uppercase><star/></uppercase> <lowercase>ÄB</lowercase> <formal>jan van eyck</formal> <sentence>hello there</sentence>"),
         {{"c grün", "GRÜN äb Jan Van Eyck Hello there"}}},
        {"think hides", cat("T", "<think>hidden</think>shown"), {{"t", "shown"}}},
        {"that and input with indexes",
         cat("ONE", "First. Second.") + cat("TWO", "[<that/>][<that index=\"1,2\"/>][<input/>][<input index=\"2\"/>]"),
         {{"one", "First. Second."}, {"two", "[Second.][First.][two][one]"}}},
        {"size and version", cat("S", "<size/> <version/>") + cat("X", "x"), {{"s", "2 velwin (AIML 2.0)"}}},
        {"system and javascript answer empty", cat("S", "a<system>echo hi</system><javascript>1+1</javascript>b"), {{"s", "ab"}}},
        {"gossip keeps its text out of the reply", cat("G", "said<gossip>secret</gossip>"), {{"g", "said"}}},
        {"id of the default chatter", cat("I", "<id/>"), {{"i", "default"}}},
        {"whitespace of the file collapses", cat("W", "\n  a \n\t b  "), {{"w", "a b"}}},
    };
    for (const Case& c : cases) run_case(c);
}

TEST(StandardElements, SraiLoopEndsWithOneErrorLine) {
    Personality p({aiml(cat("A", "<srai>B</srai>") + cat("B", "looping <srai>A</srai>") + cat("C", "fine"))});
    ASSERT_TRUE(p.started());
    enginetest::CapturedMessages messages(p.dir());
    // The reduction that meets the loop answers empty; the chain above it keeps its text.
    EXPECT_EQ(p.ask("a"), "looping");
    const std::string text = messages.text();
    EXPECT_NE(text.find("loop"), std::string::npos) << text;
    EXPECT_EQ(text.find("loop"), text.rfind("loop")) << "one line only: " << text;
    EXPECT_EQ(p.ask("c"), "fine");
}

TEST(StandardElements, ChainPastTheDepthLimitKeepsTheAnswerAboveIt) {
    // Each reduction asks for a longer input, so no input repeats.
    Personality p({aiml(cat("GROW *", "<srai>GROW X <star/></srai>") + cat("START", "<srai>GROW X</srai>end"))});
    ASSERT_TRUE(p.started());
    enginetest::CapturedMessages messages(p.dir());
    EXPECT_EQ(p.ask("start"), "end");
    EXPECT_NE(messages.text().find("deeper than"), std::string::npos) << messages.text();
}

TEST(StandardElements, DeepFiniteChainStillAnswers) {
    // L300 -> L299 -> ... -> L0, three hundred reductions deep.
    std::string body = cat("L 0", "bottom");
    for (int i = 1; i <= 300; ++i) body += cat("L " + std::to_string(i), "<srai>L " + std::to_string(i - 1) + "</srai>");
    Personality p({aiml(body)});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("L 300"), "bottom");
}

TEST(StandardElements, LearnOnlyInsideThePersonality) {
    enginetest::ScratchDir outside;
    write_file(outside.path() / "evil.aiml", aiml(cat("NEW", "evil")));
    Personality p({aiml(cat("LEARN OUT", "<learn>" + (outside.path() / "evil.aiml").string() + "</learn>learned") +
                        cat("LEARN UP", "<learn>../evil.aiml</learn>learned") +
                        cat("LEARN MORE", "<learn>aiml/more.aiml</learn>learned") + cat("NEW", "old"))});
    ASSERT_TRUE(p.started());
    write_file(p.dir().path() / "aiml/more.aiml", aiml(cat("NEW", "new")));
    write_file(p.dir().path().parent_path() / "evil.aiml", aiml(cat("NEW", "evil")));
    EXPECT_EQ(p.ask("learn out"), "learned");
    EXPECT_EQ(p.ask("learn up"), "learned");
    EXPECT_EQ(p.ask("new"), "old");
    EXPECT_EQ(p.ask("learn more"), "learned");
    EXPECT_EQ(p.ask("new"), "new");
    std::filesystem::remove(p.dir().path().parent_path() / "evil.aiml");
}

TEST(StandardElements, SetGivesTheNameWhenAsked) {
    Personality p({aiml(cat("X *", "<set name=\"it\"><star/></set>/<set name=\"them\"><star/></set>") +
                        cat("Q", "<condition name=\"it\" value=\"*\">set</condition><condition name=\"nothing\" value=\"*\">unset</condition>"))},
                  {{"bot.txt", "botname=Zorva\nsetreturnsname=it, he\n"}});
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("x cake"), "it/cake");
    EXPECT_EQ(p.ask("q"), "set");
}
