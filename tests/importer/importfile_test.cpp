// Whole files: broken input recovered, output laid out as the engine's
// loader reads it (checked against its nesting and cutting rules).
#include "importer.h"
#include "importtest.h"
#include "loaderrules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace velwin::import;
using importtest::contains;
using importer_test::LoaderRules;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(IMPORTER_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct FileImport {
    std::string out;
    FileOutcome outcome;
    ImportStats stats;
};

FileImport importText(const std::string& bytes, ConditionMode mode = ConditionMode::First) {
    FileImport r;
    r.out = convertAimlFile(bytes, "test.aiml", mode, r.stats, r.outcome);
    return r;
}

} // namespace

TEST(ImportFile, WritesTheFiveLineLayoutWithTopicsAndThats) {
    auto r = importText(fixture("greetings.aiml"));
    ASSERT_TRUE(r.outcome.failure.empty()) << r.outcome.failure;
    EXPECT_EQ(r.outcome.written, 11u);
    EXPECT_EQ(r.outcome.skipped, 0u);
    EXPECT_TRUE(contains(r.out, "<category>\n<pattern>YES</pattern>\n<that>DO YOU LIKE MOVIES</that>\n"
                                "<template>Me too, I watch them every week.</template>\n</category>\n"));
    EXPECT_TRUE(contains(r.out, "</category>\n<topic name=\"WEATHER\">\n<category>\n<pattern>IS IT RAINING"));
    EXPECT_TRUE(contains(r.out, "Not today.</template>\n</category>\n</topic>\n<category>\n"
                                "<pattern>I LIKE *</pattern>"));
    EXPECT_TRUE(contains(r.out, "<template>I am fine, thank you.</template>"));
    EXPECT_EQ(r.out.substr(0, 8), "<zorva>\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 9), "</zorva>\n");
}

TEST(ImportFile, OutputLoadsUnderTheEnginesLoaderRules) {
    for (const char* name : {"greetings.aiml", "onebad.aiml", "mixed-encoding.aiml"}) {
        auto r = importText(fixture(name));
        auto load = LoaderRules::load(r.out);
        EXPECT_FALSE(load.nestingError) << name << " state " << load.errorState << " line "
                                        << load.errorLine;
        EXPECT_FALSE(load.countMismatch) << name;
        EXPECT_EQ(load.patterns.size(), r.outcome.written) << name;
        EXPECT_EQ(load.templates.size(), r.outcome.written) << name;
    }
    auto load = LoaderRules::load(importText(fixture("greetings.aiml")).out);
    ASSERT_EQ(load.patterns.size(), 11u);
    // The that-category is written first so that the plain YES cannot hide it.
    EXPECT_EQ(load.patterns[0], "YES<that>DO YOU LIKE MOVIES</that>");
    EXPECT_EQ(load.patterns[1], "HELLO");
    EXPECT_EQ(load.templates[1], "Hello there, stranger.</template>");
    EXPECT_EQ(load.patterns[7], "YES");
    EXPECT_EQ(load.patterns[8], "IS IT RAINING");
}

TEST(ImportFile, LoaderRulesCatchWhatTheEngineRefuses) {
    // The checker itself must see the faults the importer is kept from making.
    auto oneLine = LoaderRules::load("<zorva>\n<category><pattern>A</pattern><template>a</template>"
                                     "</category>\n<category><pattern>B</pattern><template>b"
                                     "</template></category>\n</zorva>\n");
    EXPECT_TRUE(oneLine.countMismatch); // a whole category per line joins template and pattern
    auto refused = LoaderRules::load("<zorva>\n<category>\n<pattern>A</pattern>\n<template>a</template>\n"
                                     "</category><category>\n</zorva>\n");
    EXPECT_TRUE(refused.nestingError);
    EXPECT_EQ(refused.errorLine, 5u);
    auto shared = LoaderRules::load("<zorva>\n<category>\n<pattern>A</pattern><template>a</template>\n"
                                    "</category>\n</zorva>\n");
    EXPECT_FALSE(shared.nestingError || shared.countMismatch);
    EXPECT_EQ(shared.templates, std::vector<std::string>{"a</template>"});
}

TEST(ImportFile, OneMalformedCategoryCostsOnlyItself) {
    auto r = importText(fixture("onebad.aiml"));
    ASSERT_TRUE(r.outcome.failure.empty()) << r.outcome.failure;
    EXPECT_EQ(r.outcome.written, 4u); // FIRST, THIRD, FOURTH (end tag lost), FIFTH
    EXPECT_EQ(r.outcome.skipped, 1u);
    ASSERT_EQ(r.stats.skipped.size(), 1u);
    EXPECT_EQ(r.stats.skipped[0].line, 7u);
    EXPECT_TRUE(contains(r.stats.skipped[0].reason, "malformed XML")) << r.stats.skipped[0].reason;
    EXPECT_TRUE(contains(r.outcome.note, "category by category"));
    for (const char* p : {"FIRST", "THIRD", "FOURTH", "FIFTH"})
        EXPECT_TRUE(contains(r.out, std::string("<pattern>") + p + "</pattern>")) << p;
    EXPECT_FALSE(contains(r.out, "SECOND"));
}

TEST(ImportFile, RepairsEncodingAndStrayMarkup) {
    auto r = importText(fixture("mixed-encoding.aiml"));
    ASSERT_TRUE(r.outcome.failure.empty()) << r.outcome.failure;
    EXPECT_EQ(r.outcome.written, 2u);
    // UTF-8 é, an en dash, a Windows-1252 Ž and curly quotes all end as single bytes.
    EXPECT_TRUE(contains(r.out, "<template>Caf\xe9 au lait \x96 caf\x8e \x93" "cr\xe8me\x94.</template>"));
    EXPECT_TRUE(contains(r.out, "<template>Tom & Jerry \xa0&lt;3 & more</template>"));
    EXPECT_EQ(r.stats.fallbackBytes, 4u);
    EXPECT_EQ(r.stats.mappings["stray & escaped"], 1u);
    EXPECT_EQ(r.stats.mappings["stray < escaped"], 1u);
}

TEST(ImportFile, TransliteratedAndDroppedCharactersAreCounted) {
    auto r = importText("<aiml><category><pattern>X</pattern><template>\xc5\x81" "od\xc5\xba "
                        "\xd0\xbc\xd0\xb8\xd1\x80</template></category></aiml>");
    EXPECT_TRUE(contains(r.out, "<template>Lodz</template>"));
    EXPECT_EQ(r.stats.transliterated, 2u);
    EXPECT_EQ(r.stats.dropped, 3u);
}

TEST(ImportFile, FilesThatCannotBeReadAreRefusedWhole) {
    const std::pair<std::string, std::string> cases[] = {
        {fixture("unparseable.aiml"), "cannot be parsed"},
        {fixture("notaiml.xml"), "not an AIML file"},
        {"<aiml><category><pattern>A</pattern><template>x</b></template></category>", "cannot be parsed"},
        {"", "cannot be parsed"},
    };
    for (const auto& [bytes, failure] : cases) {
        auto r = importText(bytes);
        EXPECT_TRUE(contains(r.outcome.failure, failure)) << bytes << " -> " << r.outcome.failure;
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(ImportFile, TemplatesTooLongForTheEngineAreSkipped) {
    std::string big(17000, 'a');
    auto r = importText("<aiml><category><pattern>BIG</pattern><template>" + big +
                        "</template></category><category><pattern>SMALL</pattern><template>s"
                        "</template></category></aiml>");
    EXPECT_EQ(r.outcome.written, 1u);
    ASSERT_EQ(r.stats.skipped.size(), 1u);
    EXPECT_TRUE(contains(r.stats.skipped[0].reason, "line limit"));
}

TEST(ImportFile, NamespacedElementsAreRead) {
    auto r = importText("<a:aiml xmlns:a=\"http://alicebot.org/2001/AIML\"><a:category>"
                        "<a:pattern>HI</a:pattern><a:template>Hey <a:get name=\"x\"/></a:template>"
                        "</a:category></a:aiml>");
    EXPECT_TRUE(contains(r.out, "<pattern>HI</pattern>\n<template>Hey <getvar name=\"x\"/></template>"));
}

// Files from elsewhere may nest without end: the category is refused with a
// reason and the rest of the file goes on, at any depth, without a crash.
TEST(ImportFile, DeepNestingIsRefusedNotFollowed) {
    // Ten thousand levels overflowed the stack under the sanitizers, two
    // hundred thousand without them.
    struct Kind {
        std::string open, close;
        std::size_t depth;
    };
    const Kind kinds[] = {{"<b>", "</b>", 200000},
                          {"<think>", "</think>", 10000},
                          {"<srai>", "</srai>", 10000},
                          {"<random><li>", "</li></random>", 10000},
                          {"<condition name=\"x\"><li value=\"1\">", "</li></condition>", 10000},
                          {"<set name=\"x\">", "</set>", 10000}};
    for (const auto& kind : kinds) {
        std::string deep = "<category><pattern>DEEP</pattern><template>";
        deep.reserve(kind.depth * (kind.open.size() + kind.close.size()) + 300);
        for (std::size_t i = 0; i < kind.depth; ++i) deep += kind.open;
        deep += "x";
        for (std::size_t i = 0; i < kind.depth; ++i) deep += kind.close;
        deep += "</template></category>";
        auto r = importText("<aiml>" + deep +
                            "<category><pattern>AFTER</pattern><template>fine</template>"
                            "</category></aiml>");
        EXPECT_EQ(r.outcome.written, 1u) << kind.open;
        ASSERT_EQ(r.stats.skipped.size(), 1u) << kind.open;
        EXPECT_EQ(r.stats.skipped[0].reason, "elements nested deeper than 100 levels");
        EXPECT_TRUE(contains(r.out, "<template>fine</template>"));
    }
    // Up to the limit the nesting is converted: <template> and 99 levels in it.
    std::string body;
    for (int i = 0; i < 99; ++i) body += "<b>";
    body += "deep";
    for (int i = 0; i < 99; ++i) body += "</b>";
    auto r = importText("<aiml><category><pattern>OK</pattern><template>" + body +
                        "</template></category></aiml>");
    EXPECT_EQ(r.outcome.written, 1u);
    EXPECT_TRUE(contains(r.out, "<template>deep</template>"));
    r = importText("<aiml><category><pattern>NO</pattern><template><b>" + body +
                   "</b></template></category></aiml>");
    EXPECT_EQ(r.outcome.written, 0u);
}

// Many <random> side by side in one item expand without following them one
// into the next.
TEST(ImportFile, ManyRandomsInOneItemExpandWithinTheItemLimit) {
    std::string item;
    for (int i = 0; i < 10000; ++i) item += "<random><li>a</li><li>b</li></random>";
    auto r = importText("<aiml><category><pattern>R</pattern><template><random><li>" + item +
                        "</li><li>z</li></random></template></category></aiml>");
    EXPECT_EQ(r.stats.skipped.size(), 1u); // far beyond the engine's line, but read
    r = importText("<aiml><category><pattern>R</pattern><template><random><li>" +
                   item.substr(0, 8 * std::string("<random><li>a</li><li>b</li></random>").size()) +
                   "</li><li>z</li></random></template></category></aiml>");
    ASSERT_EQ(r.outcome.written, 1u);
    std::size_t items = 0;
    for (std::size_t p = 0; (p = r.out.find("<li>", p)) != std::string::npos; ++p) ++items;
    EXPECT_EQ(items, 200u); // 2^8 combinations cut to the engine's 200, "z" kept
    EXPECT_TRUE(contains(r.out, "<random><li>aaaaaaaa</li><li>aaaaaaab</li>"));
    EXPECT_TRUE(contains(r.out, "<li>z</li></random>"));
}
