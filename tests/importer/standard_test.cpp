// The standard mode's import: files kept as written (or repaired, or
// re-encoded, and only then), nothing of a valid AIML 1.0.1 file lost, the
// personality written for the standard mode, and the report.
#include "importer.h"
#include "importtest.h"
#include "initfile.h"
#include "standardaiml.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sys/wait.h>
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

namespace {

const fs::path kStandard = fs::path(IMPORTER_FIXTURES) / "standard";

struct Kept {
    std::string out;
    FileOutcome outcome;
    ImportStats stats;
};

Kept keep(const std::string& bytes) {
    Kept k;
    k.stats.standard = true;
    k.out = keepStandardAiml(bytes, "test.aiml", k.stats, k.outcome);
    return k;
}

// Categories of a written file, read back by an XML parser honouring its declaration.
std::size_t categoriesIn(const std::string& bytes) {
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes.data(), bytes.size())) return 0;
    return doc.select_nodes("//*[local-name()='category']").size();
}

class StandardDir : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/importer-standard-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

} // namespace

// A valid AIML 1.0.1 file leaves byte for byte: several wildcards a
// pattern, thats, topics, every element; only <system> and <javascript> are
// reported, as refused.
TEST(StandardImport, AValidFileIsKeptAsWrittenWithEveryCategory) {
    const std::string bytes = readAll(kStandard / "all-elements.aiml");
    auto k = keep(bytes);
    ASSERT_TRUE(k.outcome.failure.empty()) << k.outcome.failure;
    EXPECT_EQ(k.out, bytes);
    EXPECT_EQ(k.outcome.how, "kept as written");
    EXPECT_EQ(k.outcome.written, 8u);
    EXPECT_EQ(k.outcome.skipped, 0u);
    EXPECT_TRUE(k.stats.skipped.empty());
    const std::map<std::string, std::size_t> refused = {
        {"<javascript> (never run)", 1}, {"<system> (never run: a downloaded set runs no commands)", 1}};
    EXPECT_EQ(k.stats.refused, refused);
    EXPECT_EQ(k.stats.botVariablesUsed.at("botname"), 1u);
    EXPECT_EQ(k.stats.variablesSet.at("name"), 1u);

    std::ostringstream report;
    k.stats.files.push_back(k.outcome);
    printReport(report, k.stats);
    EXPECT_EQ(report.str().rfind("REFUSED BY DESIGN - never run for an imported set, they answer their default:\n"
                                 "  1 x <javascript> (never run)\n"
                                 "  1 x <system> (never run: a downloaded set runs no commands)\n"
                                 "UNKNOWN ELEMENTS - no AIML version defines them; kept as written: 0\n"
                                 "CATEGORIES SKIPPED - not imported: 0\n",
                                 0),
              0u)
        << report.str();
    for (const char* gone : {"NOT MAPPED", "APPROXIMATED", "star index", "thatstar", "topicstar", "<condition>",
                             "<gender>", "<person", "uppercase", "more than one wildcard", "Windows-1252 form"})
        EXPECT_FALSE(contains(report.str(), gone)) << gone << "\n" << report.str();
}

// Encodings: kept when the engine reads them as declared, re-encoded to
// UTF-8 (declaration included) when not; the text never loses a character.
TEST(StandardImport, FilesAreReEncodedOnlyWhenTheyMustBe) {
    const std::string latin1 = readAll(kStandard / "latin1.aiml");
    const std::string body = "<aiml><category><pattern>CAFÉ</pattern><template>Jürgen – Ωμέγα 你好</template>"
                             "</category></aiml>\n";
    std::string utf16 = "\xFF\xFE";
    // "ü" and ASCII as UTF-16LE.
    for (char16_t c : std::u16string(u"<aiml><category><pattern>HI</pattern><template>ü</template></category></aiml>")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    struct Case {
        const char* what;
        std::string in;
        bool kept;
        const char* mustHold; // UTF-8 text the written file holds (read as UTF-8 when re-encoded)
    } cases[] = {
        {"UTF-8 without a declaration", body, true, "Jürgen – Ωμέγα 你好"},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + body, true, "Ωμέγα"},
        {"ISO-8859-1 as declared", latin1, true, nullptr},
        {"Windows-1252 as declared",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><aiml><category><pattern>X</pattern>"
         "<template>\x93quoted\x94 \x80</template></category></aiml>",
         true, nullptr},
        {"declared ISO-8859-1, written in UTF-8", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + body, false,
         "Jürgen – Ωμέγα 你好"},
        {"Windows-1252 bytes in an ISO-8859-1 file",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><aiml><category><pattern>X</pattern>"
         "<template>\x93quoted\x94 caf\xe9</template></category></aiml>",
         false, "\u201Cquoted\u201D café"},
        {"UTF-8 mixed with Latin-1", "<aiml><category><pattern>X</pattern><template>Café caf\xe9</template>"
                                     "</category></aiml>",
         false, "Café café"},
        {"UTF-16 with a byte-order mark", utf16, false, "ü"},
        {"GB2312 as declared", "<?xml version=\"1.0\" encoding=\"GB2312\"?><aiml><category><pattern>\xC4\xE3\xBA\xC3</pattern>"
                               "<template>x</template></category></aiml>", false, "你好"},
        {"Windows-1251 as declared", "<?xml version=\"1.0\" encoding=\"windows-1251\"?><aiml><category><pattern>X</pattern>"
                                     "<template>\xCF\xF0\xE8\xE2\xE5\xF2</template></category></aiml>", false, "Привет"},
    };
    for (const auto& c : cases) {
        auto k = keep(c.in);
        ASSERT_TRUE(k.outcome.failure.empty()) << c.what << ": " << k.outcome.failure;
        EXPECT_EQ(k.outcome.written, 1u) << c.what;
        EXPECT_EQ(categoriesIn(k.out), 1u) << c.what;
        if (c.kept) {
            EXPECT_EQ(k.out, c.in) << c.what;
        } else {
            EXPECT_NE(k.outcome.how, "kept as written") << c.what;
            EXPECT_TRUE(contains(k.out, c.mustHold)) << c.what << ": " << k.out;
            auto src = decodeSource(k.out);
            EXPECT_TRUE(src.keepBytes) << c.what << ": the written file is read as it stands";
        }
    }
}

// Broken XML is mended where it is broken; a category that cannot be read
// costs only itself, and the file written is well-formed.
TEST(StandardImport, BrokenFilesAreRepairedAndWrittenWellFormed) {
    auto repaired = keep("<aiml><category><pattern>TOM AND JERRY</pattern><template>Tom & Jerry&nbsp;<3</template>"
                         "</category></aiml>");
    EXPECT_EQ(repaired.outcome.how, "repaired");
    EXPECT_EQ(categoriesIn(repaired.out), 1u);
    EXPECT_TRUE(contains(repaired.out, "Tom &amp; Jerry\u00A0&lt;3")) << repaired.out;

    auto partly = keep("<?xml version=\"1.0\"?>\n<aiml>\n"
                       "<category><pattern>ONE</pattern><template>1</template></category>\n"
                       "<topic name=\"CARS\">\n"
                       "<category><pattern>TWO * AND *</pattern><template><star index=\"2\"/></template></category>\n"
                       "<category><pattern>BAD</pattern><template><b>unclosed</template></category>\n"
                       "<category><pattern>THREE</pattern><that>WHAT</that><template>3</template></category>\n"
                       "</topic>\n</aiml>\n");
    ASSERT_TRUE(partly.outcome.failure.empty());
    EXPECT_EQ(partly.outcome.written, 3u);
    EXPECT_EQ(partly.outcome.skipped, 1u);
    ASSERT_EQ(partly.stats.skipped.size(), 1u);
    EXPECT_EQ(partly.stats.skipped[0].line, 6u);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(partly.out.c_str())) << partly.out;
    EXPECT_EQ(doc.select_nodes("/aiml/category").size(), 1u);
    EXPECT_EQ(doc.select_nodes("/aiml/topic[@name='CARS']/category").size(), 2u) << partly.out;
    EXPECT_EQ(std::string(doc.select_node("//category[pattern='THREE']/that").node().text().get()), "WHAT");

    auto hopeless = keep("<aiml><pattern>X</pattern><template>");
    EXPECT_FALSE(hopeless.outcome.failure.empty());
    EXPECT_TRUE(hopeless.out.empty());
}

// A new personality asks for the standard mode and gets tables the right
// way round; no work files are named or removed.
TEST_F(StandardDir, ANewPersonalityAnswersInTheStandardMode) {
    ImportOptions o;
    o.inputs = {kStandard / "all-elements.aiml", kStandard / "latin1.aiml"};
    o.into = dir_ / "p";
    o.botName = "Zorva";
    writeAll(dir_ / "bot.txt", "master=Jürgen\ncity=Москва\n");
    o.botFile = dir_ / "bot.txt";
    ImportStats stats;
    ASSERT_EQ(runImport(o, stats), 0);
    EXPECT_TRUE(stats.standard);
    EXPECT_EQ(readAll(dir_ / "p/aiml/all-elements.aiml"), readAll(kStandard / "all-elements.aiml"));
    EXPECT_EQ(readAll(dir_ / "p/aiml/latin1.aiml"), readAll(kStandard / "latin1.aiml"));
    EXPECT_EQ(readAll(dir_ / "p/data/aiml.txt"), "aiml/all-elements.aiml\naiml/latin1.aiml\n");
    auto settings = parseInitFile(readAll(dir_ / "p/data/zorva.ini"));
    EXPECT_TRUE(isStandardMode(settings));
    // Read as the engine reads it: the whole key, the value exactly.
    EXPECT_TRUE(isStandardMode(parseInitFile("aimlmode = standard  # imported\r\n")));
    EXPECT_FALSE(isStandardMode(parseInitFile("personfile=data/aimlmode=standard.txt\n")));
    EXPECT_FALSE(isStandardMode(parseInitFile("aimlmode=Standard\n")));
    for (const char* key : {"patternfile", "templatefile", "unsortedfile"}) EXPECT_EQ(settings.count(key), 0u) << key;
    const std::pair<const char*, const char*> tables[] = {
        {"personfile", "' I ' ' he or she '\n"}, {"personfile", "' HE ' ' I '\n"},
        {"personfile", "' MY ' ' his or her '\n"}, {"person2file", "' YOU ' ' me '\n"},
        {"person2file", "' I ' ' you '\n"},      {"genderfile", "' SHE ' ' he '\n"},
        {"genderfile", "' HIS ' ' her '\n"}};
    for (const auto& [key, rule] : tables) {
        ASSERT_FALSE(settings[key].empty()) << key;
        EXPECT_TRUE(contains(readAll(dir_ / "p" / settings[key]), rule)) << key << ": " << rule;
    }
    EXPECT_FALSE(contains(readAll(dir_ / "p/data/person.txt"), "' YOU '")) << "<person> leaves the second person";
    auto vars = readAll(dir_ / "p/log/localuser.txt");
    EXPECT_TRUE(contains(vars, "\nbotname=Zorva\n")) << vars;
    EXPECT_TRUE(contains(vars, "\nbotmaster=Jürgen\nbotcity=Москва\n")) << "UTF-8, as the standard mode reads it: " << vars;
    EXPECT_FALSE(contains(vars, "botsize")) << "the standard mode counts its own categories";
    EXPECT_EQ(stats.categoriesWritten, 9u);

    // A second import into it stays standard; the native dialect is refused.
    ImportStats again;
    o.inputs = {kStandard / "latin1.aiml"};
    EXPECT_EQ(runImport(o, again), 0);
    EXPECT_TRUE(again.standard);
    o.mode = AimlMode::Native;
    ImportStats refused;
    EXPECT_EQ(runImport(o, refused), 1);
    EXPECT_TRUE(contains(refused.aborted, "is in the standard mode")) << refused.aborted;
}

// An older personality in the native dialect keeps it: importing without a
// mode converts, asking for the standard mode is refused and changes nothing.
TEST_F(StandardDir, ANativePersonalityKeepsItsDialect) {
    const fs::path p = dir_ / "old";
    writeAll(p / "data/zorva.ini", "aimlfile=aiml\\aiml.txt\n");
    writeAll(p / "aiml/aiml.txt", "");
    ImportOptions o;
    o.inputs = {kStandard / "latin1.aiml"};
    o.into = p;
    o.mode = AimlMode::Standard;
    ImportStats refused;
    EXPECT_EQ(runImport(o, refused), 1);
    EXPECT_TRUE(contains(refused.aborted, "is in the native dialect")) << refused.aborted;
    EXPECT_FALSE(fs::exists(p / "aiml/latin1.aiml"));

    o.mode.reset();
    ImportStats converted;
    EXPECT_EQ(runImport(o, converted), 0);
    EXPECT_FALSE(converted.standard);
    EXPECT_EQ(readAll(p / "aiml/latin1.aiml").rfind("<zorva>\n", 0), 0u);
}

TEST_F(StandardDir, ProgramRefusesMixedModes) {
    const std::string bin = VELWIN_IMPORT_BIN;
    const std::string set = (kStandard / "latin1.aiml").string();
    auto status = [](const std::string& cmd) {
        int s = std::system((cmd + " >/dev/null 2>&1").c_str());
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    };
    EXPECT_EQ(status(bin + " --standard --native " + set), 2);
    EXPECT_EQ(status(bin + " --standard --condition keep " + set), 2);
    EXPECT_EQ(status("cd " + dir_.string() + " && " + bin + " " + set), 0);
    EXPECT_EQ(readAll(dir_ / "latin1.aiml"), readAll(kStandard / "latin1.aiml"));
}

// The import's road to the engine: velwin-import, then velwin-chat on the
// standard-mode personality answers every element as AIML says, in any script.
TEST_F(StandardDir, RoundTripThroughTheStandardMode) {
    if (!importtest::chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    const fs::path p = dir_ / "p";
    const std::string bin = VELWIN_IMPORT_BIN;
    ASSERT_EQ(std::system((bin + " --into " + p.string() + " --name Zorva " + (kStandard / "all-elements.aiml").string() +
                           " " + (kStandard / "latin1.aiml").string() + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::pair<std::string, std::string> talk[] = {
        {"Anna said hello to Bob", "Anna said hello to Bob."},
        {"my name is jürgen schmidt", "Hello, Jürgen Schmidt. So so. Fine."},
        {"Sam likes I went with you", "Sam and you went with me, she saw him."},
        {"run it", "no."},
        {"привет мир", "Здравствуй, мир! Γειά σου. 你好。"},
        {"café", "Un café, Jürgen?"},
    };
    std::string input;
    for (const auto& t : talk) input += t.first + "\n";
    std::istringstream lines(importtest::chatThrough(p, dir_, input));
    for (const auto& t : talk) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "no answer to " << t.first;
        EXPECT_EQ(line, t.second) << t.first;
    }
}

// An AIML 2.0 bot as the hosted platforms export it: AIML beside sets/,
// maps/ and substitutions/ (JSON and plain forms), imported and answered
// end to end; an element no version defines is reported where it stands.
TEST_F(StandardDir, AnAiml2BotWithSetsMapsAndLearnf) {
    const fs::path bot = dir_ / "bot";
    writeAll(bot / "aiml/bot.aiml",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<aiml version=\"2.0\">\n"
             "<category><pattern>I LIKE <set>color</set></pattern><template>Me too, <star/> is nice.</template></category>\n"
             "<category><pattern>CAPITAL OF *</pattern><template><map name=\"capital\"><star/></map></template></category>\n"
             "<category><pattern>REMEMBER * IS *</pattern><template><learnf><category><pattern>WHAT IS <eval><star/></eval></pattern>"
             "<template><eval><star index=\"2\"/></eval></template></category></learnf>Noted.</template></category>\n"
             "<category><pattern>SWAP *</pattern><template><person/></template></category>\n"
             "<category><pattern>BLINK</pattern>\n<template>\n<blink>hey</blink></template></category>\n"
             "</aiml>\n");
    writeAll(bot / "sets/color.json", "[[\"red\"], [\"dark\", \"blue\"]]");
    writeAll(bot / "maps/capital.txt", "france:Paris\n");
    writeAll(bot / "substitutions/person.substitution", "[[\" I am \", \" you are \"], [\" my \", \" your \"]]");
    ImportOptions o;
    o.inputs = {bot};
    o.into = dir_ / "p";
    ImportStats stats;
    ASSERT_EQ(runImport(o, stats), 0);
    EXPECT_EQ(readAll(dir_ / "p/sets/color.txt"), "red\ndark blue\n");
    EXPECT_EQ(readAll(dir_ / "p/maps/capital.txt"), "france:Paris\n");
    EXPECT_EQ(readAll(dir_ / "p/data/person.txt"), "' I am ' ' you are '\n' my ' ' your '\n");
    ASSERT_EQ(stats.unknownElements.size(), 1u);
    EXPECT_EQ(stats.unknownElements[0].line, 9u);
    EXPECT_EQ(stats.unknownElements[0].reason, "<blink>");
    std::ostringstream report;
    printReport(report, stats);
    EXPECT_TRUE(contains(report.str(), "bot.aiml:9: <blink>")) << report.str();

    if (!importtest::chatBuilt()) GTEST_SKIP() << "velwin-chat is not built";
    auto talk = [&](const std::string& input) { return importtest::chatThrough(dir_ / "p", dir_, input); };
    EXPECT_EQ(talk("I like dark blue\ncapital of France\nremember tea is a drink\nswap I am my own\n"),
              "Me too, dark blue is nice.\nParis\nNoted.\nyou are your own\n");
    // What <learnf> taught is there after a restart.
    EXPECT_EQ(talk("what is tea\n"), "a drink\n");
}
