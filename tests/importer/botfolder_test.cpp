// AIML 2.0 bots as they come: the hosted platforms' export layout (and the
// same files beside the AIML) and program-y's layout, imported whole and
// answered through the engine; and the report on what of a bot's files was
// taken, what could not be read, categories given twice, misspelt elements
// and text in another encoding than the file declares.
#include "importer.h"
#include "importtest.h"
#include "initfile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace velwin::import;
using importtest::readAll;
using importtest::writeAll;
using importtest::contains;
using importtest::chatBuilt;
using importtest::chatThrough;

namespace {

const fs::path kFixtures = IMPORTER_FIXTURES;

struct Talk {
    std::string input, reply;
};

std::string inputs(const std::vector<Talk>& talk) {
    std::string in;
    for (const auto& t : talk) in += t.input + "\n";
    return in;
}

void expectReplies(const std::vector<Talk>& talk, const std::string& replies, const std::string& what) {
    std::istringstream lines(replies);
    for (const auto& t : talk) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << what << ": no answer to " << t.input;
        EXPECT_EQ(line, t.reply) << what << ": " << t.input;
    }
}

class BotFolderImport : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/importer-botfolder-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    ImportStats import(const std::vector<fs::path>& inputs, const fs::path& into) {
        ImportOptions o;
        o.inputs = inputs;
        o.into = into;
        ImportStats stats;
        EXPECT_EQ(runImport(o, stats), 0);
        return stats;
    }
    std::string report(const ImportStats& stats) {
        std::ostringstream out;
        printReport(out, stats);
        return out.str();
    }
    fs::path dir_;
};

// What the export-layout bot answers, through every kind of file it brings.
const std::vector<Talk> kExportTalk = {
    {"is dog an animal", "Yes, dog is an animal."},                 // a set in JSON on one line
    {"is guinea pig an animal", "Yes, guinea pig is an animal."},
    {"is fish an animal", "fish is not an animal I know."},
    {"I like dark blue", "dark blue is a fine colour."},            // a set in JSON on many lines
    {"what is the capital of France", "Paris."},                    // a map in JSON on one line
    {"what is the capital of new zealand", "Wellington."},
    {"what does a cat say", "meow."},                               // a map on many lines
    {"how are you", "I feel cheerful."},                            // a predicate default
    {"what is your pet called", "It is called Rex."},
    {"what is my favorite food", "You never told me."},             // default-get in a condition
    {"what is your name", "I am Testbot."},                         // properties
    {"where are you", "Springfield, a secret."},                    // default-property
    {"say I like your hat", "you like my hat"},                     // tables: person, a swap table
    {"say come with me", "come with you"},
    {"echo I saw you", "you saw me"},                               // person2
    {"tell he lost his key", "she lost her key"},                   // gender
    {"tidy it is what it is", "it's what it's"},                    // denormal
    {"i wanna swim", "You want to swim? Fine."},                    // normal: the input's substitutions
};

} // namespace

TEST_F(BotFolderImport, TheExportLayoutIsTakenWholeAndAnswers) {
    const fs::path p = dir_ / "p";
    const ImportStats stats = import({kFixtures / "export-bot"}, p);
    EXPECT_EQ(stats.categoriesWritten, 17u);
    EXPECT_TRUE(stats.botFileProblems.empty()) << stats.botFileProblems.front().reason;
    const std::string r = report(stats);
    for (const char* line : {"Sets: 2\n", "  animal: 3 entries from ", "  color: 3 entries from ", "Maps: 2\n",
                             "  capital: 2 pairs from ", "Tables: 5\n", "  person: 5 rules from ", "  normal: 2 rules from ",
                             "Bot properties: 4 values from ", "Predicate defaults: 2 values from ",
                             "BOT FILES NOT READ - left out of the sets, maps, tables, properties and predicate defaults: 0\n",
                             "DUPLICATE CATEGORIES - the same pattern, that and topic; the one read later answers: 0\n",
                             "BOT PROPERTIES WITHOUT A VALUE - they answer the bot's default-property, \"a secret\":\n"
                             "  <bot name=\"state\"/> -> botstate: 1 use\n"})
        EXPECT_TRUE(contains(r, line)) << line << "\n" << r;
    // Where the engine reads them.
    EXPECT_EQ(readAll(p / "sets/animal.txt"), "dog\ncat\nguinea pig\n");
    EXPECT_EQ(readAll(p / "maps/capital.txt"), "France:Paris\nNew Zealand:Wellington\n");
    EXPECT_TRUE(contains(readAll(p / "data/pdefaults.txt"), "\nmood=cheerful\npet=Rex\n"));
    EXPECT_TRUE(contains(readAll(p / "data/denormal.txt"), "' do not ' ' don`t '\n"));
    EXPECT_TRUE(contains(readAll(p / "log/localuser.txt"), "\nbotname=Testbot\n"));

    if (!chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    expectReplies(kExportTalk, chatThrough(p, dir_, inputs(kExportTalk)), "export layout");
    // The predicate defaults are every new chatter's starting values.
    EXPECT_EQ(chatThrough(p, dir_, "Kim: I feel grumpy\nLee: how are you\nKim: how are you\n", true),
              "Now I feel grumpy too.\nI feel cheerful.\nI feel grumpy.\n");
}

TEST_F(BotFolderImport, TheSameFilesBesideTheAimlAnswerAlike) {
    const fs::path flat = dir_ / "flat";
    for (const auto& e : fs::recursive_directory_iterator(kFixtures / "export-bot"))
        if (e.is_regular_file()) {
            fs::create_directories(flat);
            fs::copy_file(e.path(), flat / e.path().filename());
        }
    const fs::path p = dir_ / "p";
    const ImportStats stats = import({flat}, p);
    const std::string r = report(stats);
    for (const char* line : {"Sets: 2\n", "Maps: 2\n", "Tables: 5\n", "Bot properties: 4 values from ", "Predicate defaults: 2 values from "})
        EXPECT_TRUE(contains(r, line)) << line << "\n" << r;
    if (!chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    expectReplies(kExportTalk, chatThrough(p, dir_, inputs(kExportTalk)), "files beside the AIML");
}

TEST_F(BotFolderImport, ProgramYsLayoutIsTakenWholeAndAnswers) {
    const fs::path p = dir_ / "p";
    const ImportStats stats = import({kFixtures / "programy-bot"}, p);
    EXPECT_TRUE(stats.botFileProblems.empty()) << stats.botFileProblems.front().reason;
    const std::string r = report(stats);
    for (const char* line : {"Sets: 1\n  animal: 3 entries from ", "Maps: 1\n  capital: 2 pairs from ", "Tables: 5\n",
                             "  normal: 3 rules from ", "  person: 6 rules from ", "Bot properties: 2 values from ",
                             "Predicate defaults: 1 value from ",
                             "BOT PROPERTIES WITHOUT A VALUE - they answer \"unknown\":\n"
                             "  <bot name=\"city\"/> -> botcity: 1 use\n  <bot name=\"state\"/> -> botstate: 1 use\n"
                             "  To give them: --bot FILE, FILE holding name=value lines (city=...)"})
        EXPECT_TRUE(contains(r, line)) << line << "\n" << r;
    if (!chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    const std::vector<Talk> talk = {
        {"is guinea pig an animal", "Yes, guinea pig is an animal."},
        {"is fish an animal", "fish is not an animal I know."},
        {"what is the capital of France", "Paris."},
        // normal.txt's """," " turns a quote into a space, and nothing else.
        {"air force blue is a nice color", "AIR FORCE BLUE IS A NICE COLOR"},
        {"remember the sun is hot", "OK, I will remember the sun is hot"},
        {"how are you", "I feel calm."},                        // defaults.txt
        {"what is my favorite food", "You never told me."},     // default-get from properties.txt
        {"what is your name", "I am Pybot."},
        {"where are you", "unknown, unknown."},                 // never an empty line or ", ."
        {"say I like your hat", "you like my hat"},             // person: a table with intermediate tokens
        {"echo come with me", "come with you"},                 // person2 likewise
        {"tell he is here", "she is here"},
        {"tidy do not go", "don't go"},
    };
    expectReplies(talk, chatThrough(p, dir_, inputs(talk)), "program-y layout");
}

// What the report says of a bot whose files are partly broken, whose
// categories come twice, with a misspelt element, and with GB2312 text in a
// file declared ISO-8859-1.
TEST_F(BotFolderImport, TheReportSaysWhatItTookAndWhereItCouldNotRead) {
    const fs::path bot = dir_ / "bot";
    writeAll(bot / "aiml/a.aiml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"2.0\">\n"
                                  "<category><pattern>HELLO THERE</pattern><template>first</template></category>\n"
                                  "<category><pattern>HELLO *</pattern><that>HI</that><template>x</template></category>\n"
                                  "<topic name=\"CARS\"><category><pattern>HELLO THERE</pattern><template>cars</template></category></topic>\n"
                                  "<category><pattern>SWAP *</pattern>\n<template><peron><star/></peron></template></category>\n"
                                  "</aiml>\n");
    writeAll(bot / "aiml/b.aiml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"2.0\">\n\n"
                                  "<category><pattern>hello,   there</pattern><template>second</template></category>\n"
                                  "<category><pattern>HELLO *</pattern><that>hi</that><template>y</template></category>\n"
                                  "</aiml>\n");
    fs::copy_file(kFixtures / "standard/gb2312-in-latin1.aiml", bot / "aiml/gb2312-in-latin1.aiml");
    writeAll(bot / "sets/pet.set", "[\n  [\"dog\"],\n  {\"name\": \"cat\"},\n  [\"parrot\"]\n]\n");
    writeAll(bot / "maps/broken.map", "[[\"a\", \"b\"],\n [\"c\" \"d\"]]\n");
    writeAll(bot / "substitutions/normal.txt", "\" dont \",\" do not \"\n\" \",\" , \"\n\"\",\"x\"\nnot a rule\n");
    writeAll(bot / "properties.txt", "name:Rep\nno separator here\n");
    const ImportStats stats = import({bot}, dir_ / "p");
    const std::string r = report(stats);
    const std::string a = (bot / "aiml/a.aiml").string(), b = (bot / "aiml/b.aiml").string();
    const std::string gb = (bot / "aiml/gb2312-in-latin1.aiml").string();
    const std::vector<std::string> lines = {
             "UNKNOWN ELEMENTS - no AIML version defines them; kept as written: 1\n  " + a +
                 ":7: <peron> (misspelt <person>? what it holds is kept)\n",
             "BOT FILES NOT READ - left out of the sets, maps, tables, properties and predicate defaults: 6\n",
             "  " + (bot / "maps/broken.map").string() + ":2: not valid JSON; not read\n",
             "  " + (bot / "properties.txt").string() + ":2: no \"=\" or \":\" between a key and its value; left out\n",
             "  " + (bot / "sets/pet.set").string() + ":3: an entry that is neither a text nor a list of words; left out\n",
             "  " + (bot / "substitutions/normal.txt").string() +
                 ":2: the search is a lone space: the rule would rewrite every space; refused\n",
             "  " + (bot / "substitutions/normal.txt").string() +
                 ":3: the search is empty: the rule would rewrite the empty text; refused\n",
             "  " + (bot / "substitutions/normal.txt").string() + ":4: not a rule",
             "DUPLICATE CATEGORIES - the same pattern, that and topic; the one read later answers: 2\n"
             "  HELLO THERE: " + a + ":3, and " + b + ":4 (answers)\n"
             "  HELLO * <that> HI: " + a + ":4, and " + b + ":5 (answers)\n",
             "TEXT IN ANOTHER ENCODING - not in the encoding its file declares; read as the one it is in: 2\n  " + gb +
                 ":6: GB2312 text, not iso-8859-1 (\"你好\"): read as GB2312\n  " + gb + ":7: ",
             "Sets: 1\n  pet: 2 entries from ", "Tables: 1\n  normal: 1 rule from "};
    for (const std::string& line : lines) EXPECT_TRUE(contains(r, line)) << line << "\n---\n" << r;
    // The Chinese category is read as it was written, the Latin-1 text around it as Latin-1.
    const std::string written = readAll(dir_ / "p/aiml/gb2312-in-latin1.aiml");
    for (const char* text : {"<pattern>你好</pattern>", "Hey, you speak Chinese! 你好", "Un café, s'il vous plaît.",
                             "<pattern>AÇÃO</pattern>", "Acção."})
        EXPECT_TRUE(contains(written, text)) << text << "\n" << written;
    if (!chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    EXPECT_EQ(chatThrough(dir_ / "p", dir_, "你好\nhello there\ncafe\n"),
              "Hey, you speak Chinese! 你好\nsecond\nUn café, s'il vous plaît.\n");
}

TEST(BotFolderHelp, SaysWhereEveryKindIsReadFrom) {
    FILE* out = ::popen((std::string(VELWIN_IMPORT_BIN) + " --help").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string help;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) help.append(buf, n);
    EXPECT_EQ(::pclose(out), 0);
    for (const char* where : {"sets/*.set|.txt|.json, *.set", "maps/*.map|.txt|.json, *.map",
                              "substitutions/, lookups/ or config/", "*.substitution", "system/*.properties",
                              "properties.txt", "system/*.pdefaults", "defaults.txt", "DIR/data/pdefaults.txt",
                              "DIR/sets/NAME.txt", "DIR/maps/NAME.txt", "would rewrite a lone space"})
        EXPECT_TRUE(contains(help, where)) << where << "\n" << help;
}
