// The program end to end: files written beside and renamed, a personality
// folder made ready for the engine, the report, and a round trip through
// velwin-chat when it is built.
#include "botproperties.h"
#include "importer.h"
#include "importtest.h"
#include "initfile.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using namespace velwin::import;
using importtest::readAll;
using importtest::writeAll;
using importtest::contains;

namespace {

const fs::path kFixtures = IMPORTER_FIXTURES;

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/importer-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a command line, returning its exit status and standard output.
    static int run(const std::string& cmd, std::string& out) {
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return -1;
        char buf[4096];
        out.clear();
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = ::pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

} // namespace

using Personality = TempDir;

TEST_F(Personality, IntoANewNativeFolderWritesListInitAndSubstitutions) {
    ImportOptions o;
    o.mode = AimlMode::Native;
    o.inputs = {kFixtures / "greetings.aiml", kFixtures / "onebad.aiml"};
    o.into = dir_ / "p";
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 0);
    EXPECT_TRUE(fs::exists(dir_ / "p/aiml/greetings.aiml"));
    EXPECT_TRUE(fs::exists(dir_ / "p/aiml/onebad.aiml"));
    EXPECT_EQ(readAll(dir_ / "p/data/aiml.txt"), "aiml/greetings.aiml\naiml/onebad.aiml\n");
    auto settings = parseInitFile(readAll(dir_ / "p/data/zorva.ini"));
    EXPECT_EQ(settings["aimlfile"], "data/aiml.txt");
    EXPECT_EQ(settings["substitutefile"], "data/substitute.txt");
    EXPECT_TRUE(contains(readAll(dir_ / "p" / settings["personfile"]), "' I AM ' ' you are '\n"));
    EXPECT_TRUE(contains(readAll(dir_ / "p" / settings["person2file"]), "' YOU ' ' i '\n"));
    EXPECT_EQ(settings["patternfile"], "data/patterns.txt");
    EXPECT_NE(settings["unsortedfile"], settings["patternfile"]);
    EXPECT_TRUE(contains(readAll(dir_ / "p/data/zorva.ini"), "\nsessions=yes\n"));
    EXPECT_TRUE(fs::exists(dir_ / "p/data/substitute.txt"));
    // The variables files start with an empty previous reply and the bot's
    // defaults: its name from the folder, and the set's size.
    for (const std::string& rel : {settings["datafile"], std::string("log/localuser.txt")}) {
        const std::string vars = readAll(dir_ / "p" / rel);
        EXPECT_EQ(vars.substr(0, 11), "\nbotname=p\n") << rel;
        EXPECT_TRUE(contains(vars, "\nbotsize=15\n")) << vars;
        EXPECT_TRUE(contains(vars, "\nversion=velwin ")) << vars;
    }
    EXPECT_EQ(stats.categoriesWritten, 15u);
    // Nothing temporary is left beside the outputs.
    for (const auto& e : fs::recursive_directory_iterator(dir_))
        EXPECT_FALSE(contains(e.path().filename().string(), ".tmp-")) << e.path();
}

TEST_F(Personality, AnExistingInitIsKeptAndItsStaleWorkFilesGo) {
    fs::path p = dir_ / "p";
    const std::string init = "aimlfile = lists\\my.txt  # our list\n"
                             "patternfile=work\\pat.txt\ntemplatefile=work/tpl.txt\n"
                             "unsortedfile=../outside.txt\n";
    writeAll(p / "data/zorva.ini", init);
    writeAll(p / "lists/my.txt", "aiml\\greetings.aiml\r\nold/other.aiml\r\n");
    writeAll(p / "work/pat.txt", "HELLO<tpos=0>\n");
    writeAll(p / "work/tpl.txt", "hi</template>\n");
    writeAll(dir_ / "outside.txt", "keep me");

    ImportOptions o;
    o.inputs = {kFixtures / "greetings.aiml"};
    o.into = p;
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 1); // the work file outside the folder is reported
    EXPECT_EQ(readAll(p / "data/zorva.ini"), init);
    EXPECT_EQ(readAll(p / "lists/my.txt"), "aiml\\greetings.aiml\nold/other.aiml\n");
    EXPECT_FALSE(fs::exists(p / "work/pat.txt"));
    EXPECT_FALSE(fs::exists(p / "work/tpl.txt"));
    EXPECT_EQ(readAll(dir_ / "outside.txt"), "keep me");
    std::ostringstream report;
    printReport(report, stats);
    EXPECT_TRUE(contains(report.str(), "outside the personality folder; not removed")) << report.str();
}

TEST_F(Personality, AFailedFileLeavesItsOldOutputAndNoListEntry) {
    fs::path p = dir_ / "p";
    writeAll(p / "aiml/unparseable.aiml", "previous good output");
    ImportOptions o;
    o.inputs = {kFixtures / "unparseable.aiml", kFixtures / "greetings.aiml", dir_ / "missing.aiml"};
    o.into = p;
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 1);
    EXPECT_EQ(readAll(p / "aiml/unparseable.aiml"), "previous good output");
    EXPECT_EQ(readAll(p / "data/aiml.txt"), "aiml/greetings.aiml\n");
    EXPECT_EQ(stats.failedFiles(), 2u);
}

TEST_F(Personality, FoldersAreSearchedAndSameNamesKeptApart) {
    writeAll(dir_ / "in/a/x.aiml", readAll(kFixtures / "greetings.aiml"));
    writeAll(dir_ / "in/b/x.AIML", readAll(kFixtures / "greetings.aiml"));
    writeAll(dir_ / "in/readme.txt", "not AIML");
    ImportOptions o;
    o.inputs = {dir_ / "in"};
    o.outputDir = dir_ / "out";
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 0);
    EXPECT_TRUE(fs::exists(dir_ / "out/x.aiml"));
    EXPECT_TRUE(fs::exists(dir_ / "out/x-2.aiml"));
    EXPECT_EQ(stats.files.size(), 2u);
}

TEST_F(Personality, NoOutputOverwritesAnInput) {
    const std::string set = readAll(kFixtures / "greetings.aiml");
    writeAll(dir_ / "other/greet.aiml", set);
    writeAll(dir_ / "out/greet.aiml", set); // an input that sits where the first output would go
    ImportOptions o;
    o.inputs = {dir_ / "other/greet.aiml", dir_ / "out/greet.aiml", dir_ / "other/../other/greet.aiml"};
    o.outputDir = dir_ / "out";
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 0);
    EXPECT_EQ(readAll(dir_ / "out/greet.aiml"), set);
    EXPECT_TRUE(fs::exists(dir_ / "out/greet-2.aiml"));
    EXPECT_TRUE(fs::exists(dir_ / "out/greet-3.aiml"));
    EXPECT_EQ(stats.files.size(), 2u); // the same file named twice is read once
}

TEST_F(Personality, LargeSetsShowProgress) {
    std::string set = "<aiml>";
    for (int i = 0; i < 2500; ++i)
        set += "<category><pattern>P " + std::to_string(i) + "</pattern><template>t</template></category>";
    writeAll(dir_ / "big.aiml", set + "</aiml>");
    std::ostringstream progress;
    ImportOptions o;
    o.inputs = {dir_ / "big.aiml"};
    o.outputDir = dir_ / "out";
    o.progress = &progress;
    o.progressIsTerminal = true;
    ImportStats stats;
    EXPECT_EQ(runImport(o, stats), 0);
    EXPECT_EQ(progress.str(), "\rvelwin-import: 1000 categories read (file 1 of 1: " +
                                  (dir_ / "big.aiml").string() +
                                  ")\rvelwin-import: 2000 categories read (file 1 of 1: " +
                                  (dir_ / "big.aiml").string() + ")\n");
}

TEST_F(Personality, ProgramReportsAndRefusesBadCommandLines) {
    std::string out;
    const std::string bin = VELWIN_IMPORT_BIN;
    EXPECT_EQ(run(bin + " 2>/dev/null", out), 2);
    EXPECT_EQ(run(bin + " --condition maybe x.aiml 2>/dev/null", out), 2);
    EXPECT_EQ(run(bin + " --bogus x.aiml 2>/dev/null", out), 2);
    EXPECT_EQ(run("cd " + dir_.string() + " && " + bin + " --condition keep " +
                      (kFixtures / "greetings.aiml").string() + " " +
                      (kFixtures / "onebad.aiml").string(),
                  out),
              0);
    EXPECT_TRUE(contains(out, "Categories written: 15")) << out;
    EXPECT_TRUE(contains(out, "CATEGORIES SKIPPED - not imported: 1\n  1 x malformed XML")) << out;
    EXPECT_TRUE(contains(out, "onebad.aiml:7")) << out;
    EXPECT_TRUE(contains(out, "<get name=\"x\"/> -> <getvar name=\"x\"/>")) << out;
    EXPECT_TRUE(fs::exists(dir_ / "greetings.aiml"));
}

TEST_F(Personality, RoundTripThroughTheEngine) {
    const fs::path chat = fs::path(BIN_DIR) / "velwin-chat";
    if (!fs::exists(chat)) GTEST_SKIP() << "velwin-chat is not built";
    std::string out;
    fs::path p = dir_ / "p";
    ASSERT_EQ(run(std::string(VELWIN_IMPORT_BIN) + " --native --into " + p.string() + " " +
                      (kFixtures / "greetings.aiml").string() + " " +
                      (kFixtures / "onebad.aiml").string() + " " +
                      (kFixtures / "mixed-encoding.aiml").string(),
                  out),
              0)
        << out;
    // Each pattern of the fixtures, answered with its own template.
    const std::pair<std::string, std::string> talk[] = {
        {"hello", "Hello there, stranger."},
        {"How are you?", "I am fine, thank you."},
        {"my name is Alice", "Nice to meet you, Alice."},
        {"what is my name", "Your name is Alice."},
        {"say hello", "Hello there, stranger."},
        {"do you like movies", "Do you like movies?"},
        {"yes", "Me too, I watch them every week."},
        {"yes", "Yes what?"},
        {"is it raining", "It rains all the time here."},
        {"is it sunny", "Not today."},
        {"I like trains", "Why do you like trains?"},
        {"first", "The first one."},
        {"fourth", "The end tag of this category is lost."},
        {"fifth", "The fifth one."},
        {"tom and jerry", "Tom & Jerry"},
    };
    std::string input;
    for (const auto& t : talk) input += t.first + "\n";
    writeAll(dir_ / "input.txt", input);
    // An empty registry: the engine just built answers, not one installed on the machine.
    ASSERT_EQ(run("TALVORO_REGISTRY=" + (dir_ / "no-registry").string() + " " + chat.string() +
                      " --dir " + p.string() + " < " + (dir_ / "input.txt").string() +
                      " 2>/dev/null",
                  out),
              0);
    std::istringstream lines(out);
    for (const auto& t : talk) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no answer to " << t.first;
        EXPECT_TRUE(contains(line, t.second)) << t.first << " -> " << line;
    }
    std::string errors = readAll(p / "errors.txt");
    EXPECT_FALSE(contains(errors, "encountered")) << errors; // a refused line
    EXPECT_FALSE(contains(errors, "mismatch")) << errors;
    EXPECT_TRUE(contains(errors, "Adding aiml/greetings.aiml...Added.")) << errors;
}

// Given values replace what the personality has, defaults only fill gaps,
// and what the set reads without a value is listed before anything else.
TEST_F(Personality, BotVariablesGivenReplaceAndDefaultsOnlyFill) {
    fs::path p = dir_ / "p";
    const fs::path set = kFixtures / "public-shape" / "bot.aiml";
    ImportOptions o;
    o.mode = AimlMode::Native;
    o.inputs = {set};
    o.into = p;
    ImportStats first;
    ASSERT_EQ(runImport(o, first), 0);
    auto vars = readVariables(readAll(p / "log/localuser.txt"));
    EXPECT_EQ(vars["botname"], "p");
    EXPECT_EQ(vars["botsize"], "13");
    std::vector<std::pair<std::string, std::size_t>> missing = {
        {"botage", 1}, {"botbirthday", 1}, {"botmaster", 1}};
    EXPECT_EQ(first.variablesWithoutValue(), missing);

    // The user's own lines stay; a JSON file gives two properties.
    writeAll(p / "log/localuser.txt", readAll(p / "log/localuser.txt") + "mood=fine\nbotsize=a lot\n");
    writeAll(dir_ / "bot.json", "{\"master\": \"Kestrel\", \"age\": 3, \"name\": \"Zorva\"}");
    o.botFile = dir_ / "bot.json";
    ImportStats second;
    ASSERT_EQ(runImport(o, second), 0);
    vars = readVariables(readAll(p / "log/localuser.txt"));
    EXPECT_EQ(vars["botname"], "Zorva");
    EXPECT_EQ(vars["botmaster"], "Kestrel");
    EXPECT_EQ(vars["botage"], "3");
    EXPECT_EQ(vars["mood"], "fine");
    EXPECT_EQ(vars["botsize"], "a lot"); // a value of another kind than a count is the owner's
    missing = {{"botbirthday", 1}};
    EXPECT_EQ(second.variablesWithoutValue(), missing);
    EXPECT_EQ(readVariables(readAll(p / "data/default.txt"))["botmaster"], "Kestrel");

    // Without the file the values stay; --name replaces the name only.
    o.botFile.reset();
    o.botName = "Zed";
    ImportStats third;
    ASSERT_EQ(runImport(o, third), 0);
    vars = readVariables(readAll(p / "log/localuser.txt"));
    EXPECT_EQ(vars["botname"], "Zed");
    EXPECT_EQ(vars["botmaster"], "Kestrel");
    std::ostringstream report;
    printReport(report, third);
    EXPECT_EQ(report.str().rfind("NOT MAPPED - left out of the replies (the engine cannot express them):\n"
                                 "  1 x <thatstar> (the engine has no such element)\n"
                                 "CATEGORIES SKIPPED - not imported: 0\n"
                                 "BOT PROPERTIES WITHOUT A VALUE - empty in the replies (give them with "
                                 "--bot FILE):\n"
                                 "  <bot name=\"birthday\"/> -> botbirthday: 1 use\n"
                                 "VARIABLES READ BUT NEVER SET - empty in the replies (no <set> in the "
                                 "set, no value in the personality):\n"
                                 "  <get name=\"location\"/>: 1 use\n"
                                 "APPROXIMATED - kept with a different meaning:\n"
                                 "  1 x <person> -> <person>: first and second person exchanged (AIML: "
                                 "first and third)\n",
                                 0),
              0u)
        << report.str();
}

TEST_F(Personality, ProgramRefusesBotPropertiesItCannotUse) {
    std::string out;
    const std::string bin = VELWIN_IMPORT_BIN;
    const std::string set = (kFixtures / "public-shape" / "bot.aiml").string();
    writeAll(dir_ / "bad.json", "{\"name\": ");
    EXPECT_EQ(run(bin + " --bot " + (dir_ / "bad.json").string() + " " + set + " 2>&1", out), 2);
    EXPECT_TRUE(contains(out, "--bot and --name need --into")) << out;
    EXPECT_EQ(run(bin + " --into " + (dir_ / "p").string() + " --bot " + (dir_ / "bad.json").string() +
                      " " + set + " 2>/dev/null",
                  out),
              1);
    EXPECT_EQ(out, "NOTHING IMPORTED - bot properties " + (dir_ / "bad.json").string() +
                       " not valid JSON\n");
    EXPECT_EQ(run(bin + " --into " + (dir_ / "p").string() + " --bot " + (dir_ / "none.txt").string() +
                      " " + set + " 2>/dev/null",
                  out),
              1);
    EXPECT_TRUE(contains(out, "none.txt cannot be opened\n")) << out;
    EXPECT_FALSE(fs::exists(dir_ / "p"));
}

// The README's road: velwin-import with the set's properties, then
// velwin-chat. Every answer comes with its slot filled.
TEST_F(Personality, APublicShapedSetAnswersWithoutAnEmptySlot) {
    const fs::path chat = fs::path(BIN_DIR) / "velwin-chat";
    if (!fs::exists(chat)) GTEST_SKIP() << "velwin-chat is not built";
    const fs::path set = kFixtures / "public-shape";
    const fs::path p = dir_ / "mine";
    std::string out;
    ASSERT_EQ(run(std::string(VELWIN_IMPORT_BIN) + " --native --into " + p.string() + " --bot " +
                      (set / "properties.xml").string() + " " + set.string() + " 2>/dev/null",
                  out),
              0)
        << out;
    EXPECT_EQ(out.rfind("NOT MAPPED", 0), 0u) << out;

    const std::string time = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";
    const std::pair<std::string, std::string> talk[] = {
        {"What is your name?", "My name is Zorva\\."},
        {"Who created you?", "I was created by Kestrel\\."},
        {"How old are you?", "I am 3 years old\\."},
        {"What time is it?", "The time here is " + time + "\\."},
        {"What day is it?", "Today is (Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day\\."},
        {"How big are you?", "I know 20 categories\\."},
        // The person pass keeps its trailing space; the engine tidies one before "." only.
        {"I like my cat.", "Why do you like your cat \\?"},
        {"My name is Kim.", "Nice to meet you, Kim\\."},
        {"What is my name?", "Your name is Kim\\."},
        {"What did I say?", "You said \"what did I say\"\\."},
        // Reductions reach the same answers.
        {"Tell me your name", "My name is Zorva\\."},
        {"Who made you", "I was created by Kestrel\\."},
        {"What is your age", "I am 3 years old\\."},
        {"Do you know what time it is?", "The time here is " + time + "\\."},
        {"Call me Lee", "Nice to meet you, Lee\\."},
        {"Do you remember my name?", "Your name is Lee\\."},
        {"Please tell me your name", "My name is Zorva\\."},
    };
    std::string input;
    for (const auto& t : talk) input += t.first + "\n";
    writeAll(dir_ / "input.txt", input);
    // An empty registry: the engine just built answers, not one installed on the machine.
    ASSERT_EQ(run("TALVORO_REGISTRY=" + (dir_ / "no-registry").string() + " " + chat.string() +
                      " --dir " + p.string() + " < " + (dir_ / "input.txt").string() +
                      " 2>/dev/null",
                  out),
              0);
    std::istringstream lines(out);
    for (const auto& t : talk) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no answer to " << t.first;
        if (line.ends_with(" \\n")) line.resize(line.size() - 3); // the reply's closing <br>
        EXPECT_TRUE(std::regex_match(line, std::regex(t.second))) << t.first << " -> " << line;
    }
}
