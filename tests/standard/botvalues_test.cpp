// What AIML 2.0 bots rely on from the files beside their AIML, read by the
// engine itself: bot properties nobody set, default-get, predicate
// defaults for every new chatter, sets and maps in the hosted platforms'
// .set and .map files, and tables read exactly (program-y's quoted pairs,
// intermediate tokens, rules refused with file and line).
#include "standard_testutil.h"

#include <fstream>
#include <sstream>

using namespace standardtest;

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::string kBotAiml =
    cat("WHERE ARE YOU", "<bot name=\"city\"/>, <bot name=\"state\"/>.") + cat("WHO", "<bot name=\"name\"/>") +
    cat("HOW ARE YOU", "I feel <get name=\"mood\"/>.") + cat("I FEEL *", "<think><set name=\"mood\"><star/></set></think>ok") +
    cat("FOOD", "<condition name=\"food\"><li value=\"unknown\">never told</li><li value=\"*\">set</li><li>other</li></condition>") +
    cat("PET", "[<get name=\"pet\"/>]") + cat("ANY PET", "<condition name=\"pet\" value=\"*\">a pet</condition>") +
    cat("LOCAL", "[<get var=\"v\"/>]<condition var=\"v\"><li value=\"unknown\">default</li><li>none</li></condition>");

}  // namespace

TEST(StandardBotValues, UnsetPropertiesAndPredicates) {
    const std::vector<std::pair<std::string, std::map<std::string, std::string>>> bots = {
        {"no properties at all", {{"bot.txt", "botname=Zorva\n"}}},
        {"default-get and default-property", {{"bot.txt", "botname=Zorva\nbotcity=Springfield\nbotdefault-get=unknown\n"
                                                          "botdefault-property=a secret\nbotstate=\n"}}},
    };
    const std::vector<std::vector<Turn>> talk = {
        {{"where are you", "unknown, unknown."}, {"who", "Zorva"}, {"how are you", "I feel ."}, {"food", "other"},
         {"pet", "[]"}, {"any pet", ""}},
        {{"where are you", "Springfield, a secret."}, {"how are you", "I feel unknown."}, {"food", "never told"},
         {"pet", "[unknown]"}, {"any pet", ""}, {"i feel fine", "ok"}, {"how are you", "I feel fine."},
         {"local", "[]none"}},
    };
    for (std::size_t i = 0; i < bots.size(); ++i) {
        SCOPED_TRACE(bots[i].first);
        Personality p({aiml(kBotAiml)}, bots[i].second);
        ASSERT_TRUE(p.started());
        for (const Turn& t : talk[i]) EXPECT_EQ(p.ask(t.input), t.reply) << t.input;
    }
}

// data/pdefaults.txt gives every new chatter its starting values.
TEST(StandardBotValues, PredicateDefaultsStartEveryChatter) {
    Personality p({aiml(kBotAiml)},
                  {{"bot.txt", "botname=Zorva\nbotdefault-get=unknown\n"},
                   {"pdefaults.txt", "# the bot's\nmood=cheerful\nPet = Rex\nbroken line\n"}},
                  "sessions=yes\nsessionfolder=log/sessions\nerrorfile=data/error.log\nlog_error=yes\n");
    ASSERT_TRUE(p.started());
    auto as = [&](const char* who, const std::string& line) {
        velwin::set_user_name(std::u16string(who, who + std::char_traits<char>::length(who)), who);
        return p.ask(line);
    };
    EXPECT_EQ(as("kim", "how are you"), "I feel cheerful.");
    EXPECT_EQ(as("kim", "pet"), "[Rex]");
    EXPECT_EQ(as("kim", "any pet"), "a pet");
    EXPECT_EQ(as("kim", "i feel grumpy"), "ok");
    EXPECT_EQ(as("kim", "how are you"), "I feel grumpy.");
    EXPECT_EQ(as("lee", "how are you"), "I feel cheerful.");
    EXPECT_EQ(as("lee", "food"), "never told");
    EXPECT_EQ(as("kim", "how are you"), "I feel grumpy.");
    const std::string log = read_all(p.dir().path() / "data/error.log");
    EXPECT_NE(log.find("data/pdefaults.txt:4: no \"=\" or \":\" between a key and its value; left out"), std::string::npos) << log;
}

// Sets and maps as the hosted platforms export them, read by the engine.
TEST(StandardBotValues, SetsAndMapsOfTheExportLayout) {
    const Case c{"export layout",
                 cat("IS <set>animal</set> AN ANIMAL", "Yes, <star/> is an animal.") +
                     cat("IS * AN ANIMAL", "<star/> is not an animal I know.") +
                     cat("WHAT IS THE CAPITAL OF *", "<map name=\"capital\"><star/></map>.") +
                     cat("I LIKE <set>color</set>", "<star/> is fine."),
                 {{"is dog an animal", "Yes, dog is an animal."},
                  {"is guinea pig an animal", "Yes, guinea pig is an animal."},
                  {"is fish an animal", "fish is not an animal I know."},
                  {"what is the capital of France", "Paris."},
                  {"what is the capital of new zealand", "Wellington."},
                  {"I like dark blue", "dark blue is fine."}}};
    run_case(c, {{"../sets/animal.set", "[[\"dog\"],[\"cat\"],[\"guinea\",\"pig\"]]"},
                 {"../sets/color.set", "[\n  [\"red\"],\n  [\"dark\", \"blue\"]\n]\n"},
                 {"../maps/capital.map", "[[\"France\",\"Paris\"],[\"New Zealand\",\"Wellington\"]]"}});
}

// Tables read exactly, wherever the engine reads them.
TEST(StandardBotValues, TablesReadExactly) {
    const std::string templates = cat("* IS A NICE COLOR", "<uppercase><star/></uppercase> IS A NICE COLOR") +
                                  cat("REMEMBER * IS *", "OK, I will remember <star/> is <star index=\"2\"/>") +
                                  cat("SAY *", "<person><star/></person>") + cat("ECHO *", "<person2><star/></person2>");
    Personality p({aiml(templates)},
                  {{"bot.txt", "botname=Zorva\n"},
                   {"substitute.txt", "\"\"\",\" \"\n\" \",\" , \"\n\" wanna \",\" want to \"\n"},
                   {"person.txt", "\" I \",\" you2 \"\n\" my \",\" your2 \"\n\" your \",\" my2 \"\n"
                                  "\" you2 \",\" you \"\n\" your2 \",\" your \"\n\" my2 \",\" my \"\n"},
                   {"person2.txt", "[[\" with you \", \" with me \"],\n [\" with me \", \" with you \"]]"}},
                  "errorfile=data/error.log\nlog_error=yes\n");
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.ask("air force blue is a nice color"), "AIR FORCE BLUE IS A NICE COLOR");
    EXPECT_EQ(p.ask("remember the sun is hot"), "OK, I will remember the sun is hot");
    EXPECT_EQ(p.ask("say I like your hat"), "you like my hat");
    EXPECT_EQ(p.ask("echo come with me"), "come with you");
    EXPECT_EQ(p.ask("echo I go with you"), "I go with me");
    const std::string log = read_all(p.dir().path() / "data/error.log");
    EXPECT_NE(log.find("data/substitute.txt:2: the search is a lone space: the rule would rewrite every space; refused"),
              std::string::npos)
        << log;
}
