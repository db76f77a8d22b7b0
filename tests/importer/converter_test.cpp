// One category at a time: the tag mapping, <condition> modes and patterns.
#include "categoryconverter.h"

#include <gtest/gtest.h>

using namespace velwin::import;

namespace {

struct Converted {
    bool ok = false;
    ConvertedCategory cat;
    std::string reason;
    std::map<std::string, std::size_t> mappings, unmapped;
    std::vector<std::string> variables; // engine variables read for the personality
};

Converted convertXml(const std::string& xml, ConditionMode mode = ConditionMode::First) {
    pugi::xml_document doc;
    auto r = doc.load_string(xml.c_str(), pugi::parse_default | pugi::parse_ws_pcdata);
    EXPECT_TRUE(r) << xml;
    CategoryConverter conv(mode);
    Converted c;
    c.ok = conv.convert(doc.document_element(), c.cat, c.reason);
    c.mappings = conv.mappings();
    c.unmapped = conv.unmapped();
    for (const auto& [var, uses] : conv.botVariables()) c.variables.push_back(var);
    return c;
}

std::string templateOf(const std::string& body, ConditionMode mode = ConditionMode::First) {
    auto c = convertXml("<category><pattern>X</pattern><template>" + body + "</template></category>",
                        mode);
    EXPECT_TRUE(c.ok) << c.reason;
    return c.cat.templ;
}

} // namespace

TEST(TemplateMapping, EachElementBecomesWhatTheEngineEvaluates) {
    const std::pair<std::string, std::string> cases[] = {
        {"<get name=\"Favorite Color\"/>", "<getvar name=\"favoritecolor\"/>"},
        {"<set name=\"it\">the sky</set> is blue",
         "<think><setvar name=\"it\">the sky</setvar></think><getvar name=\"it\"/> is blue"},
        {"<think><set name=\"topic\">cats</set></think>OK",
         "<think><setvar name=\"topic\">cats</setvar></think>OK"},
        {"<think>a<think>b</think></think>", "<think>ab</think>"},
        {"I am <bot name=\"name\"/>, made by <bot name=\"master\"/>",
         "I am <getvar name=\"botname\"/>, made by <getvar name=\"botmaster\"/>"},
        {"<star/>,<star index=\"1\"/>,<star index=\"2\"/>", "<star/>,<star/>,"},
        {"<that/>|<that index=\"1,1\"/>|<that index=\"2,1\"/>", "<that/>|<that/>|"},
        {"<sr/> <srai>What is it? Tell me!</srai>", "<sr/> <srai>What is it Tell me</srai>"},
        {"<srai> <star/> </srai>", "<srai><star/></srai>"},
        {"<random>\n <li>a</li>\n <li>b</li>\n</random>", "<random><li>a</li><li>b</li></random>"},
        {"<random><li>x <random><li>1</li><li>2</li></random></li><li>y</li></random>",
         "<random><li>x 1</li><li>x 2</li><li>y</li></random>"},
        {"<person/> <person2/> <person>I am</person> <person2>he</person2>",
         "<person/> <person/> <person>I am</person> <person>he</person>"},
        {"<gossip>she said hi</gossip>", "<gossip>she said hi</gossip>"},
        {"<uppercase>a</uppercase><lowercase>b</lowercase><formal>c</formal><sentence>d</sentence>",
         "abcd"},
        {"<gender/> <gender>he</gender>", "<star/> he"},
        {"A<thatstar/><topicstar/><learn>x.aiml</learn><javascript>1</javascript>B<version/>",
         "AB<getvar name=\"version\"/>"},
        {"<system>rm -rf ~</system>safe", "safe"},
        {"  Hello,\n\t  world  \n", "Hello, world"},
        {"1 &lt; 2 &amp; 3<br/>done", "1 &lt; 2 & 3<br>done"},
        {"<b>bold</b> <a href=\"x\">link</a>", "bold link"},
        {"<![CDATA[x < y]]><!-- gone -->", "x &lt; y"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(templateOf(in), out) << in;
}

// The references of public sets that the engine can show, each in its
// engine form, and the engine variables the personality must then give.
TEST(TemplateMapping, EachReferenceTheEngineCanExpressIsMapped) {
    struct Case {
        std::string in, out;
        std::vector<std::string> variables; // bot variables read
    };
    const Case cases[] = {
        {"I am <bot name=\"name\"/>, <bot name=\"Age\"/> years",
         "I am <getvar name=\"botname\"/>, <getvar name=\"botage\"/> years", {"botage", "botname"}},
        {"It is <date/>.", "It is <date/>.", {}},
        {"<date format=\"%A, %B %d\"/>", "<date format=\"%A, %B %d\"/>", {}},
        {"<date format=\"%H:%M\" jformat=\"HH:mm\"/>", "<date format=\"%H:%M\"/>", {}},
        {"<date jformat=\"EEEE\"/> <date format=\"today\"/>", "<date/> <date/>", {}},
        {"<date format='\"&lt;%Y&gt;\"'/>", "<date format=\"%Y\"/>", {}},
        {"I know <size/> categories", "I know <getvar name=\"botsize\"/> categories", {"botsize"}},
        {"You are <id/>", "You are <getvar name=\"name\"/>", {}},
        {"You said <input/>, <input index=\"1\"/>", "You said <input/>, <input/>", {}},
        {"<version/>", "<getvar name=\"version\"/>", {"version"}},
        {"Hi <get name=\"name\"/>", "Hi <getvar name=\"name\"/>", {}},
        {"<star index=\"1\"/> <that index=\"1,1\"/>", "<star/> <that/>", {}},
    };
    for (const auto& c : cases) {
        auto r = convertXml("<category><pattern>X *</pattern><template>" + c.in +
                            "</template></category>");
        ASSERT_TRUE(r.ok) << c.in;
        EXPECT_EQ(r.cat.templ, c.out) << c.in;
        EXPECT_EQ(r.variables, c.variables) << c.in;
        EXPECT_TRUE(r.unmapped.empty()) << c.in;
    }
}

// What the engine cannot express is counted apart from what it can, and so
// is what keeps its text but changes meaning.
TEST(TemplateMapping, CountsWhatIsMappedApproximatedAndLost) {
    CategoryConverter conv(ConditionMode::First);
    pugi::xml_document doc;
    doc.load_string(("<category><pattern>X</pattern><template><get name=\"a\"/><get name=\"b\"/>"
                    "<system>ls</system><thatstar/><star index=\"2\"/><that index=\"2,1\"/>"
                    "<input index=\"3\"/><uppercase>u</uppercase><condition name=\"c\" value=\"1\">k"
                    "</condition><date format=\"%j %Y\"/><blink>b</blink><bot name=\""
                    + std::string(37, 'p') + "\"/></template></category>").c_str());
    ConvertedCategory cat;
    std::string reason;
    ASSERT_TRUE(conv.convert(doc.document_element(), cat, reason));
    EXPECT_EQ(cat.templ, "<getvar name=\"a\"/><getvar name=\"b\"/>uk<date format=\"%j %Y\"/>b");
    EXPECT_EQ(conv.mappings().at("<get name=\"x\"/> -> <getvar name=\"x\"/>"), 2u);
    const std::map<std::string, std::size_t> lost = {
        {"<system> (never run: a downloaded set runs no commands)", 1},
        {"<thatstar> (the engine has no such element)", 1},
        {"<star index=\"N\"/> above 1 (the engine captures one wildcard)", 1},
        {"<that index=\"N\"/> other than the last reply (the engine keeps one)", 1},
        {"<input index=\"N\"/> other than the sentence being answered", 1},
        {"<bot name=\"x\"/> with a name of more than 36 characters (the engine reads 39 with \"bot\")", 1}};
    EXPECT_EQ(conv.unmapped(), lost);
    const std::map<std::string, std::size_t> approximated = {
        {"<uppercase> unwrapped (text kept, case as written)", 1},
        {"<condition> -> its first branch", 1},
        {"<date> field %j left out (the engine does not know it)", 1},
        {"unknown <blink> unwrapped (text kept)", 1}};
    EXPECT_EQ(conv.approximations(), approximated);
}

TEST(TemplateMapping, ConditionFollowsTheChosenMode) {
    const std::string multi =
        "<condition name=\"mood\"><li value=\"happy\">Great!</li><li value=\"sad\">Oh no.</li>"
        "<li>Hm.</li></condition>";
    const std::string single = "<condition name=\"mood\" value=\"happy\">Great!</condition>";
    const std::string noDefault = "<condition><li name=\"a\" value=\"1\">One</li></condition>";
    struct Case {
        std::string body;
        ConditionMode mode;
        std::string out;
    };
    const Case cases[] = {
        {multi, ConditionMode::First, "Great!"},
        {multi, ConditionMode::Default, "Hm."},
        {multi, ConditionMode::Keep, "<random><li>Great!</li><li>Oh no.</li><li>Hm.</li></random>"},
        {single, ConditionMode::First, "Great!"},
        {single, ConditionMode::Default, ""},
        {single, ConditionMode::Keep, "Great!"},
        {noDefault, ConditionMode::Default, ""},
        {"<random><li>a</li><li>" + multi + "</li></random>", ConditionMode::Keep,
         "<random><li>a</li><li>Great!</li><li>Oh no.</li><li>Hm.</li></random>"},
    };
    for (const auto& c : cases) EXPECT_EQ(templateOf(c.body, c.mode), c.out) << c.body;
}

TEST(TemplateMapping, NestedRandomStaysWithinTheEnginesItemLimit) {
    std::string inner = "<random>";
    for (int i = 0; i < 30; ++i) inner += "<li>" + std::to_string(i) + "</li>";
    inner += "</random>";
    std::string body = "<random>";
    for (int i = 0; i < 10; ++i) body += "<li>" + inner + "</li>";
    body += "<li>last</li></random>";
    std::string out = templateOf(body);
    std::size_t items = 0;
    for (std::size_t p = 0; (p = out.find("<li>", p)) != std::string::npos; ++p) ++items;
    EXPECT_EQ(items, 200u);
    EXPECT_EQ(out.find("<random>", 1), std::string::npos);
    EXPECT_NE(out.find("<li>last</li>"), std::string::npos); // later items keep a place

    std::string flat = "<random>";
    for (int i = 0; i < 250; ++i) flat += "<li>" + std::to_string(i) + "</li>";
    out = templateOf(flat + "</random>");
    EXPECT_NE(out.find("<li>199</li></random>"), std::string::npos);
    EXPECT_EQ(out.find("<li>200</li>"), std::string::npos);
}

TEST(PatternMapping, PatternsTakeTheFormOfTheEnginesInput) {
    const std::pair<std::string, std::string> cases[] = {
        {"Do you like cats?", "DO YOU LIKE CATS"},
        {"what's   up", "WHATS UP"},
        {"_ THANKS", "_ THANKS"},
        {"* IS A", "* IS A"},
        {"WELL-KNOWN 42", "WELL-KNOWN 42"},
        {"HI <bot name=\"name\"/>", "HI <name/>"},
        {"caf\xc3\xa9 \xd0\xb6", "CAF"},
    };
    for (const auto& [in, out] : cases) {
        auto c = convertXml("<category><pattern>" + in + "</pattern><template>t</template></category>");
        ASSERT_TRUE(c.ok) << in << ": " << c.reason;
        EXPECT_EQ(c.cat.pattern, out) << in;
    }
}

TEST(PatternMapping, ThatIsNormalisedAndAStarThatIsDropped) {
    auto c = convertXml("<category><pattern>YES</pattern><that>Do you like movies?</that>"
                        "<template>t</template></category>");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.cat.that, "DO YOU LIKE MOVIES");
    c = convertXml("<category><pattern>YES</pattern><that>*</that><template>t</template></category>");
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.cat.that, "");
}

TEST(PatternMapping, CategoriesTheEngineCannotUseAreRefusedWithAReason) {
    const std::pair<std::string, std::string> cases[] = {
        {"<category><template>t</template></category>", "no <pattern>"},
        {"<category><pattern>X</pattern></category>", "no <template>"},
        {"<category><pattern>?!</pattern><template>t</template></category>", "empty pattern"},
        {"<category><pattern>I AM <get name=\"x\"/></pattern><template>t</template></category>",
         "pattern holds <get"},
        {"<category><pattern>HI <bot name=\"age\"/></pattern><template>t</template></category>",
         "pattern holds <bot name=\"age\">"},
        {"<category><pattern>X</pattern><that><star/></that><template>t</template></category>",
         "<that> holds <star>"},
        {"<category><pattern>* IS A *</pattern><template>t</template></category>",
         "pattern has more than one wildcard"},
        {"<category><pattern>_ LIKES _</pattern><template>t</template></category>",
         "pattern has more than one wildcard"},
        {"<category><pattern>YES</pattern><that>* OR *</that><template>t</template></category>",
         "<that> has more than one wildcard"},
    };
    for (const auto& [xml, reason] : cases) {
        auto c = convertXml(xml);
        EXPECT_FALSE(c.ok) << xml;
        EXPECT_NE(c.reason.find(reason), std::string::npos) << c.reason;
    }
}
