// The bot's properties in the three forms sets ship them, and the variables
// files they are written into.
#include "botproperties.h"

#include <gtest/gtest.h>

using namespace velwin::import;

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

BotProperties parse(const std::string& text, bool ok = true) {
    BotProperties p;
    std::string error;
    EXPECT_EQ(parseBotProperties(text, p, error), ok) << text << ": " << error;
    return p;
}

} // namespace

TEST(BotProperties, EachFormGivesTheSameValues) {
    const Values expected = {
        {"name", "Zorva"}, {"master", "Kestrel"}, {"age", "3"}, {"favoritecolor", "caf\xc3\xa9 purple"}};
    const std::pair<std::string, std::string> cases[] = {
        {"name=value",
         "# the bot\n name = Zorva \r\nmaster=\"Kestrel\"\n; old style comment\n\nage=3\n"
         "FavoriteColor=caf\xc3\xa9   purple\n"},
        {"XML",
         "<?xml version=\"1.0\"?>\n<bots><bot id=\"z\"><properties>\n"
         "<property name=\"name\" value=\"Zorva\"/><property name=\"master\" value=\"Kestrel\"/>\n"
         "<property name=\"age\">3</property><property name=\"favoritecolor\" value=\"caf&#233; purple\"/>"
         "</properties></bot></bots>"},
        {"JSON", "{\"name\": \"Zorva\", \"master\": \"Kestrel\", \"age\": 3, "
                 "\"favoritecolor\": \"caf\\u00e9 purple\"}"},
        {"JSON", "[[\"name\", \"Zorva\"], [\"master\", \"Kestrel\"], [\"age\", \"3\"], "
                 "{\"name\": \"favoritecolor\", \"value\": \"caf\xc3\xa9 purple\"}]"},
        {"name=value", "\xef\xbb\xbfname=Zorva\nmaster=Kestrel\nage=3\nfavoritecolor=caf\xe9 purple\n"},
        {"name=value", "name:Zorva\nmaster: Kestrel\nage:3\nfavoritecolor:caf\xc3\xa9 purple\n"},
    };
    for (const auto& [format, text] : cases) {
        auto p = parse(text);
        EXPECT_EQ(p.format, format) << text;
        EXPECT_EQ(p.values, expected) << text;
        EXPECT_TRUE(p.notes.empty()) << text << ": " << p.notes.front();
    }
}

TEST(BotProperties, UnusableEntriesAreLeftOutWithANote) {
    struct Case {
        std::string text;
        Values values;
        std::string note;
    };
    const std::string longName(40, 'n');
    const Case cases[] = {
        {"name=Zorva\njust text\n", {{"name", "Zorva"}}, "line 2: no \"=\", left out"},
        {"?!=x\nname=Zorva\n", {{"name", "Zorva"}}, "line 1: no usable property name, left out"},
        {longName + "=x\n", {}, "line 1: property name " + longName + " is longer than 36 characters, left out"},
        {"name=**Zorva\n", {{"name", "Zorva"}}, "line 1: leading \"*\" of name removed"},
        {"name=" + std::string(600, 'z') + "\n", {{"name", std::string(511, 'z')}},
         "line 1: value of name cut to 511 characters"},
        {"name=a\nname=b\n", {{"name", "b"}}, ""},
        {"{\"name\": \"Zorva\", \"friends\": [\"a\", \"b\"]}", {{"name", "Zorva"}},
         "\"friends\": not a text value, left out"},
        {"[[\"name\", \"Zorva\"], [\"lonely\"]]", {{"name", "Zorva"}},
         "item 2: not a [\"name\", \"value\"] pair, left out"},
        {"<p><property value=\"x\"/><property name=\"name\" value=\"Zorva\"/></p>", {{"name", "Zorva"}},
         "property 1: no name attribute, left out"},
        {"<p><property name=\"motto\" value=\"one&#10;two\"/></p>", {{"motto", "one two"}}, ""},
    };
    for (const auto& c : cases) {
        auto p = parse(c.text);
        EXPECT_EQ(p.values, c.values) << c.text;
        if (c.note.empty()) EXPECT_TRUE(p.notes.empty()) << c.text;
        else EXPECT_EQ(p.notes, std::vector<std::string>{c.note}) << c.text;
    }
}

TEST(BotProperties, FilesOfNoKnownFormAreRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"<bots><property name=\"a\" value=\"b\"></bots>", "not well-formed XML"},
        {"<bots><bot/></bots>", "XML without any <property"},
        {"{\"name\": \"Zorva\",}", "not valid JSON"},
        {"[1, 2", "not valid JSON"},
    };
    for (const auto& [text, error] : cases) {
        BotProperties p;
        std::string why;
        EXPECT_FALSE(parseBotProperties(text, p, why)) << text;
        EXPECT_EQ(why.rfind(error, 0), 0u) << text << ": " << why;
    }
    // Deep nesting is read, not followed by recursion.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    deep += "<property name=\"name\" value=\"Deep\"/>";
    for (int i = 0; i < 100000; ++i) deep += "</a>";
    EXPECT_EQ(parse(deep).values, (Values{{"name", "Deep"}}));
    auto json = parse(std::string(100000, '[') + std::string(100000, ']'));
    EXPECT_TRUE(json.values.empty());
    EXPECT_EQ(json.notes, std::vector<std::string>{"item 1: not a [\"name\", \"value\"] pair, left out"});
}

TEST(BotProperties, MergingKeepsTheFileAndReplacesOnlyWhatIsGiven) {
    std::string file = "Last reply.\r\nbotname=Old\nname=*Kim\nbotname=Older\nmood=fine\n";
    auto written = mergeVariables(file, {{"botname", "Zorva"}, {"name", "Lee"}, {"botage", "3"}}, true);
    EXPECT_EQ(written, (std::vector<std::string>{"botname", "name", "botage"}));
    EXPECT_EQ(file, "Last reply.\nbotname=Zorva\nname=*Lee\nbotname=Zorva\nmood=fine\nbotage=3\n");
    written = mergeVariables(file, {{"mood", "sad"}, {"botsign", "Gemini"}}, false);
    EXPECT_EQ(written, std::vector<std::string>{"botsign"});
    EXPECT_EQ(file, "Last reply.\nbotname=Zorva\nname=*Lee\nbotname=Zorva\nmood=fine\nbotage=3\n"
                    "botsign=Gemini\n");
    auto vars = readVariables(file);
    EXPECT_EQ(vars["name"], "Lee");
    EXPECT_EQ(vars["mood"], "fine");
    std::string empty;
    mergeVariables(empty, {{"botname", "Zorva"}}, false);
    EXPECT_EQ(empty, "\nbotname=Zorva\n");
}
