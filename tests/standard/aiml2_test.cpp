// AIML 2.0: sets and maps in patterns and templates, the zero-or-more
// wildcards and '$' words in the 2.0 match order, the 2.0 template
// elements, and categories learned by chatters.
#include "standard_testutil.h"

#include <ctime>
#include <fstream>
#include <sstream>

using namespace standardtest;

namespace {

// The sets and maps every case below may use, as files beside the AIML.
const std::map<std::string, std::string> kCollections = {
    {"../sets/color.txt", "red\ngreen\ndark blue\n"},
    {"../sets/animal.json", "[\"cat\", [\"guinea\", \"pig\"]]"},
    {"../maps/capital.txt", "france:Paris\nnew zealand:Wellington\n"},
    {"../maps/sound.json", "{\"cat\": \"meow\", \"dog\": \"woof\"}"},
    {"denormal.txt", "' it is ' ' it`s '\n"},
};

std::string year_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::to_string(1900 + tm.tm_year);
}

}  // namespace

TEST(StandardAiml2, Patterns) {
    const std::vector<Case> cases = {
        {"set entries, one word and several", cat("I LIKE <set>color</set>", "colour <star/>") + cat("I LIKE *", "other <star/>"),
         {{"I like red", "colour red"}, {"I like dark blue", "colour dark blue"}, {"I like cheese", "other cheese"},
          {"I like dark", "other dark"}}},
        {"a set from JSON", cat("IS A <set>animal</set> NICE", "yes, a <star/>"),
         {{"is a guinea pig nice", "yes, a guinea pig"}, {"is a cat nice", "yes, a cat"}, {"is a dog nice", ""}}},
        {"the built-in set of numbers", cat("ADD <set>number</set> AND <set>number</set>", "<star/>+<star index=\"2\"/>"),
         {{"add 2 and 40", "2+40"}, {"add two and 40", ""}}},
        {"# and ^ take zero words or more",
         cat("HELLO #", "hash [<star/>]") + cat("^ WORLD", "caret [<star/>]"),
         {{"hello", "hash []"}, {"hello there you", "hash [there you]"}, {"world", "caret []"}, {"big round world", "caret [big round]"}}},
        {"$ beats #", cat("# HI", "hash") + cat("$HI", "dollar"), {{"hi", "dollar"}, {"oh hi", "hash"}}},
        {"# beats _", cat("_ A", "under") + cat("# A", "hash"), {{"x a", "hash"}}},
        {"_ beats a word", cat("_ A", "under") + cat("X A", "word"), {{"x a", "under"}}},
        {"a word beats a set", cat("I LIKE GREEN", "word") + cat("I LIKE <set>color</set>", "set"), {{"i like green", "word"}, {"i like red", "set"}}},
        {"a set beats ^", cat("I LIKE ^", "caret") + cat("I LIKE <set>color</set>", "set"), {{"i like red", "set"}, {"i like tea", "caret"}}},
        {"^ beats *", cat("I LIKE *", "star") + cat("I LIKE ^", "caret"), {{"i like tea", "caret"}}},
        {"a longer set entry is tried first", cat("<set>color</set> *", "[<star/>][<star index=\"2\"/>]"),
         {{"dark blue sea", "[dark blue][sea]"}}},
        {"sets and # in that and topic",
         cat("PICK", "I pick green.") + cat("WHY", "because <thatstar/>", "I PICK <set>color</set>") +
             cat("TOPIC", "<think><set name=\"topic\">cars are fast</set></think>ok") +
             "<category><pattern>SPEED</pattern><topic># FAST</topic><template>[<topicstar/>] fast</template></category>",
         {{"pick", "I pick green."}, {"why", "because green"}, {"topic", "ok"}, {"speed", "[cars are] fast"}}},
        {"bot property and set together", cat("<bot name=\"name\"/> LIKES <set>color</set>", "yes <star/>"),
         {{"zorva likes green", "yes green"}}},
    };
    for (const Case& c : cases) run_case(c, kCollections);
}

TEST(StandardAiml2, Templates) {
    const std::string counter =
        "<think><set var=\"i\">1</set></think><condition var=\"i\"><li><value><star/></value><get var=\"i\"/></li>"
        "<li><get var=\"i\"/> <think><set var=\"i\"><map name=\"successor\"><get var=\"i\"/></map></set></think><loop/></li></condition>";
    const std::vector<Case> cases = {
        {"map from a file and from JSON, unknown key", cat("CAPITAL OF *", "<map name=\"capital\"><star/></map>") + cat("SOUND *", "<map><name>sound</name><star/></map>"),
         {{"capital of France", "Paris"}, {"capital of new zealand", "Wellington"}, {"capital of Mars", "unknown"}, {"sound dog", "woof"}}},
        {"built-in maps", cat("M", "<map name=\"successor\">41</map> <map name=\"predecessor\">1</map> <map name=\"plural\">box</map> <map name=\"singular\">cities</map>"),
         {{"m", "42 0 boxes city"}}},
        {"loop counts with a local variable", cat("COUNT TO *", counter), {{"count to 3", "1 2 3"}, {"count to 1", "1"}}},
        {"first, rest, explode", cat("F *", "<first><star/></first>|<rest><star/></rest>|<first></first>|<rest>one</rest>|<explode>ab c</explode>"),
         {{"f a b c", "a|b c|NIL|NIL|a b c"}}},
        {"normalize and denormalize", cat("N", "<normalize>it's fine</normalize>|<denormalize>it is fine</denormalize>"),
         {{"n", "it is fine|it's fine"}}},
        {"date with a format", cat("Y", "<date format=\"%Y\"/> <date jformat=\"yyyy\"/>"), {{"y", year_now() + " " + year_now()}}},
        {"interval in days and years",
         cat("I", "<interval><format>%Y-%m-%d</format><style>days</style><from>2020-01-01</from><to>2020-01-31</to></interval> "
                  "<interval jformat=\"MMMMMMMMM dd, yyyy\"><style>years</style><from>March 5, 1990</from><to>March 4, 2020</to></interval>"),
         {{"i", "30 29"}}},
        {"request and response", cat("R *", "[<request/>][<request index=\"2\"/>][<response/>]"),
         {{"r one", "[][][]"}, {"r two. r three", "[r one][][[][][]] [r one][][[][][]]"}, {"r four", "[r two. r three][r one][[r one][][[][][]] [r one][][[][][]]]"}}},
        {"star, thatstar and topicstar indexes",
         cat("A * B *", "<star index=\"2\"/> b <star index=\"1\"/><star index=\"3\"/>.") + cat("NEXT", "<thatstar index=\"2\"/>", "* B *"),
         {{"a x b y", "y b x."}, {"next", "x"}}},
        {"local variables are not predicates", cat("V", "<think><set var=\"x\">local</set><set name=\"x\">pred</set></think><get var=\"x\"/>/<get name=\"x\"/>") + cat("W", "[<get var=\"x\"/>]"),
         {{"v", "local/pred"}, {"w", "[]"}}},
        {"condition forms with value=\"*\" and parameters as elements",
         cat("C", "<condition name=\"p\" value=\"*\">bound</condition> "
                  "<condition><name>p</name><li value=\"*\">any</li><li>none</li></condition> "
                  "<condition><li name=\"q\"><value>yes</value>q</li><li>no q</li></condition>") +
             cat("SET *", "<think><set><name>p</name><star/></set><set name=\"q\"><star/></set></think>ok"),
         {{"c", "none no q"}, {"set yes", "ok"}, {"c", "bound any q"}}},
        {"a loop that never ends stops", cat("L", "a<condition name=\"nothing\"><li><loop/></li></condition>b"), {{"l", "ab"}}},
        {"oob is never said", cat("O", "said<oob><url>http://example.com</url></oob>"), {{"o", "said"}}},
        {"sraix and system answer their default", cat("S", "<sraix default=\"no service\">weather</sraix>|<system>ls</system>|<sraix>x</sraix>") + cat("SRAIXFAILED", "failed"),
         {{"s", "no service||failed"}}},
        {"size, vocabulary, program", cat("S", "<size/> <vocabulary/> <program/>"), {{"s", "1 8 velwin"}}},
    };
    for (const Case& c : cases) run_case(c, kCollections);
}

TEST(StandardAiml2, LoopLimitSaysSo) {
    Personality p({aiml(cat("L", "<condition name=\"nothing\"><li>x<loop/></li></condition>"))});
    ASSERT_TRUE(p.started());
    enginetest::CapturedMessages messages(p.dir());
    EXPECT_EQ(p.ask("l"), std::string(100, 'x'));
    EXPECT_NE(messages.text().find("stopped after 100"), std::string::npos) << messages.text();
}

TEST(StandardAiml2, LearnIsPerChatterAndNeverReplacesTheFiles) {
    const std::string teach =
        "<learn><category><pattern>WHAT IS <eval><uppercase><star/></uppercase></eval></pattern>"
        "<template><eval><star index=\"2\"/></eval> (learned from <get name=\"name\"/>)</template></category></learn>ok";
    Personality p({aiml(cat("TEACH * IS *", teach) + cat("WHAT IS *", "no idea") + cat("WHAT IS RED", "a colour") +
                        cat("FORGET *", "<learn><category><pattern>WHAT IS RED</pattern><template>wrong</template></category></learn>ok"))},
                  {}, "sessions=yes\nsessionfolder=log/sessions\n");
    ASSERT_TRUE(p.started());
    velwin::set_user_name(u"Ann", "Ann");
    EXPECT_EQ(p.ask("teach blue is a sky colour"), "ok");
    // The <get> inside the learned template is kept, not evaluated when learned.
    EXPECT_EQ(p.ask("what is blue"), "a sky colour (learned from Ann)");
    enginetest::CapturedMessages messages(p.dir());
    EXPECT_EQ(p.ask("forget red"), "ok");
    EXPECT_EQ(p.ask("what is red"), "a colour");
    EXPECT_NE(messages.text().find("a category of the files"), std::string::npos) << messages.text();
    velwin::set_user_name(u"Bob", "Bob");
    EXPECT_EQ(p.ask("what is blue"), "no idea");
}

TEST(StandardAiml2, LearnfSurvivesARestartWithinItsBounds) {
    Personality p({aiml(cat("TEACH * IS *", "<learnf><category><pattern>WHAT IS <eval><star/></eval></pattern>"
                                            "<template><eval><star index=\"2\"/></eval></template></category></learnf>ok") +
                        cat("BIG", "<learnf><category><pattern>BIG</pattern><template>" + std::string(5000, 'x') +
                                   "</template></category></learnf>no") + cat("WHAT IS *", "no idea"))},
                  {}, "sessions=yes\nsessionfolder=log/sessions\n");
    ASSERT_TRUE(p.started());
    velwin::set_user_name(u"Ann", "Ann");
    EXPECT_EQ(p.ask("teach tea is a drink"), "ok");
    EXPECT_EQ(p.ask("big"), "no");  // too large to learn
    ASSERT_TRUE(p.restart());
    velwin::set_user_name(u"Bob", "Bob");
    EXPECT_EQ(p.ask("what is tea"), "a drink");
    EXPECT_EQ(p.ask("big"), "no");
    std::ifstream kept(p.dir().path() / "data/learnf.aiml");
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_NE(text.str().find("<pattern>WHAT IS tea</pattern>"), std::string::npos) << text.str();
}

TEST(StandardAiml2, Aiml101Gaps) {
    const std::vector<Case> cases = {
        {"that is the last sentence of the previous reply, punctuation aside",
         cat("TEA", "Hello there. Do you like tea?") + cat("YES", "good, tea", "DO YOU LIKE TEA") + cat("YES", "yes what?"),
         {{"tea", "Hello there. Do you like tea?"}, {"yes", "good, tea"}, {"yes", "yes what?"}}},
        {"that keeps the robot's punctuation", cat("Q", "Really?! Yes.") + cat("W", "<that index=\"1,2\"/> <that/>"),
         {{"q", "Really?! Yes."}, {"w", "Really?! Yes."}}},
    };
    for (const Case& c : cases) run_case(c);
}
