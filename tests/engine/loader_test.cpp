// AIML loader: tag nesting checks, tag conversion, the element cutter and
// the markup stripper.
#include "core_testutil.h"

#include <random>

using namespace velwin;
using enginetest::read_file;
using enginetest::ScratchDir;
using enginetest::write_file;

namespace {

// Points the two output files of the shared core at a scratch folder, so a test can compare what
// the loader writes byte for byte. The core outlives each test, which is why both ends of a test
// reset it. TearDown runs before the members are destroyed, so that reset still finds the folder
// in place.
class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        enginetest::reset_core();
        // Mode wb empties both files, so a second SetUp within one test starts again at template
        // offset 0.
        core().unsorted_out = open_file(dir / "unsorted.txt", "wb");
        core().templates_out = open_file(dir / "templates.txt", "wb");
    }
    void TearDown() override { enginetest::reset_core(); }

    // Loads one AIML text; returns the unsorted and template output.
    bool load(const std::string& aiml) {
        write_file(dir / "f.aiml", aiml);
        bool ok = load_aiml_file(dir / "f.aiml");
        // Both streams stay open in the core; without the flush their buffered text could be
        // missing from the files read back below.
        std::fflush(core().unsorted_out.get());
        std::fflush(core().templates_out.get());
        unsorted = read_file(dir / "unsorted.txt");
        templates = read_file(dir / "templates.txt");
        return ok;
    }

    ScratchDir dir;
    std::string unsorted, templates;
};

}  // namespace

TEST(CheckTags, LineSequences) {
    struct Case {
        std::vector<std::string> lines;
        int refused_at;  // index of the refused line, -1 for none
        int state;       // tag state after the last line checked
    };
    // The state is 0 outside zorva, 1 inside it, 3 inside a topic and 5 inside a category. A
    // refused line leaves it unchanged: a second topic is refused at index 2 with the state still
    // 3. In the row refused at index 4, the category start is met while the state is still 5, so
    // the category end on the same line does not help.
    const Case cases[] = {
        {{"<zorva>", "<category>", "<pattern>HI</pattern>", "<template>x</template>", "</category>", "</zorva>"}, -1, 0},
        {{"<zorva>", "<topic name=\"X\">", "<category>", "<pattern>HI</pattern><template>x</template></category>",
          "</topic>", "</zorva>"}, -1, 0},
        {{"<zorva>", "<category>", "<pattern>YES</pattern>", "<that>A</that>", "<template>x</template>", "</category>"}, -1, 1},
        // the category start is tested before the category end
        {{"<zorva>", "<category>", "<pattern>A</pattern>", "<template>a</template>", "</category><category>"}, 4, 5},
        {{"<category>"}, 0, 0},                                    // outside <zorva>
        {{"<zorva>", "<zorva>"}, 1, 1},
        {{"<zorva>", "<category>", "<template>x</template>"}, 2, 5},  // template before pattern closed
        {{"<zorva>", "<category>", "<pattern>A</pattern>", "</category>"}, 3, 5},  // template missing
        {{"<zorva>", "<topic>", "<topic>"}, 2, 3},
        {{"<zorva>", "</topic>"}, 1, 1},
        {{"<zorva>", "<category>", "<pattern>A", "B</pattern>", "<template>a", "b</template>", "</category>"}, -1, 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Tag state and category marks live in the core, so without this a row would start from
        // where the last one stopped.
        enginetest::reset_core();
        const Case& c = cases[i];
        int refused = -1;
        for (std::size_t k = 0; k < c.lines.size(); ++k) {
            if (!check_tags(c.lines[k])) {
                refused = static_cast<int>(k);
                // Lines after a refusal are not checked, so the state compared below is the one
                // the refused line left.
                break;
            }
        }
        EXPECT_EQ(refused, c.refused_at) << "case " << i;
        EXPECT_EQ(core().tag_state, c.state) << "case " << i;
    }
    enginetest::reset_core();
}

TEST(CheckTags, CategoryMarksOutliveAFile) {
    enginetest::reset_core();
    // One line may carry several tags: after this one the category is open and its pattern is
    // closed.
    EXPECT_TRUE(check_tags("<zorva><category><pattern>A</pattern>"));
    core().tag_state = 0;  // a new file begins; the marks stay
    // Opening a category does not clear the marks either. With fresh marks the template on the
    // next line would be refused, as in the table row that has a template before any pattern.
    EXPECT_TRUE(check_tags("<zorva><category>"));
    // The pattern closed in the other file still counts.
    EXPECT_TRUE(check_tags("<template>x</template>"));
    enginetest::reset_core();
}

TEST(ConvertTags, Table) {
    struct Case {
        std::string in, out;
    };
    // Wrapper tags and line breaks go, while pattern and template tags stay. A get_ or set_ tag
    // usually gives its suffix as the variable name, so get_they reads the variable they; some
    // have forms of their own, such as set_female, which sets gender to she. The prefix is
    // rewritten even where no closing bracket follows, as the last two rows show, and the search
    // for one must still end.
    const Case cases[] = {
        {"<zorva><category><pattern>HI</pattern>\n", "<pattern>HI</pattern>"},
        {"<topic name=\"CATS\"><category>x</category></topic>", "x"},
        {"<category>a</category><category>b</category>", "a<category>b</category>"},  // first of each only
        {"<template>I am <name/>, <name/>.</template>",
         "<template>I am <getvar name=\"botname\"/>, <getvar name=\"botname\"/>.</template>"},
        {"<get_it/> and <get_they/>", "<getvar name=\"it\"/> and <getvar name=\"they\"/>"},
        {"<get_gender/>", "<getvar name=\"gender\"/>"},
        {"<set_he>Bob</set_he>", "<setvar name=\"he\">Bob</setvar>"},
        {"<set_it>X</set_it> <set_they>Y</set_they>", "<setvar name=\"it\">X</setvar> <setvar name=\"they\">Y</setvar>"},
        {"<set_female/>", "<setvar name=\"gender\">she</setvar>"},
        {"<setname/>", "<setvar name=\"name\"/><star/></setvar>"},
        {"<setname>x</setname><settopic>y</settopic>",
         "<setvar name=\"name\">x</setvar><setvar name=\"topic\">y</setvar>"},
        {"<sr/>", "<srai><star/></srai>"},
        {"<person/><person2/><personf/>", "<person><star/></person><person2><star/></person2><personf><star/></personf>"},
        {"<getversion/> <set_animagent/>", "<getvar name=\"version\"/> <setvar name=\"animagent\">on</setvar>"},
        {"a\nb\n", "ab"},
        {"<set_unclosed", "<setvar name=\"unclosed"},  // no '>' at all: no loop
        {"<get_open", "<getvar name=\"open"},
    };
    for (const Case& c : cases) {
        // convert_tags works in place, so the row's input is copied and stays available for the
        // failure message.
        std::string t = c.in;
        convert_tags(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(StripMarkup, Table) {
    struct Case {
        std::string in, out;
    };
    // Some replacements run over the whole text and others only once. Both br tags become line
    // breaks and both applets go with their contents, in either letter case, but only the first
    // link, the first lt entity and the first gt entity are converted. A link whose quote never
    // closes stays as it is.
    const Case cases[] = {
        {"a<br>b<BR>c", "a\nb\nc"},
        {"&lt;&lt;", "<&lt;"},
        {"&gt;x&gt;", ">x&gt;"},
        {"see <a href=\"http://x\">this</a> and <a href=\"y\">that</a>", "see this and <a href=\"y\">that</a>"},
        {"<A HREF=\"u\">U</A>", "U"},
        {"<ul><li>one</li><li>two</li></ul>", "one\ntwo\n"},
        {"x<applet code=a>junk</applet>y<APPLET>z</APPLET>w", "xyw"},
        {"<a href=\"never closed", "<a href=\"never closed"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string t = c.in;
        strip_markup(t);
        EXPECT_EQ(t, c.out) << c.in;
        // Stripping must not lengthen any row: a br tag, four characters with its brackets,
        // becomes one.
        EXPECT_LE(t.size(), c.in.size());
    }
}

TEST_F(Loader, OneElementPerLine) {
    ASSERT_TRUE(load("<zorva>\n<category>\n<pattern>HELLO *</pattern>\n<template>Hi <star/>!</template>\n"
                     "</category>\n<category>\n<pattern>YES</pattern>\n<that>DO YOU LIKE MOVIES</that>\n"
                     "<template>Me too.</template>\n</category>\n</zorva>\n"));
    // tpos is the byte offset of the category's template in the template output. The first
    // template takes 23 bytes there: 11 for the text, 11 for the closing tag it keeps and 1 for
    // the line break, so the second starts at 23. A that element follows its pattern on the same
    // line.
    EXPECT_EQ(unsorted, "HELLO *<tpos=0>\nYES<that>DO YOU LIKE MOVIES</that><tpos=23>\n");
    EXPECT_EQ(templates, "Hi <star/>!</template>\nMe too.</template>\n<end of file>\n");
}

TEST_F(Loader, LayoutsThatJoinOrShareLines) {
    struct Case {
        std::string aiml, unsorted, templates;
    };
    // Lines are joined with nothing in between, so HELLO and THERE become HELLOTHERE. Every row
    // starts with empty outputs, which is why the offsets are all 0.
    const Case cases[] = {
        // pattern over two lines
        {"<zorva>\n<category>\n<pattern>HELLO\nTHERE</pattern>\n<template>x</template>\n</category>\n</zorva>\n",
         "HELLOTHERE<tpos=0>\n", "x</template>\n<end of file>\n"},
        // pattern and template share a line; template over two lines
        {"<zorva>\n<category>\n<pattern>A</pattern><template>one\ntwo</template>\n</category>\n</zorva>",
         "A<tpos=0>\n", "onetwo</template>\n<end of file>\n"},
        // the last line of the file holds the template: the final pass cuts it
        {"<zorva>\n<category>\n<pattern>BYE</pattern>\n<template>Bye</template></category></zorva>",
         "BYE<tpos=0>\n", "Bye</template>\n<end of file>\n"},
        // topics are accepted and dropped
        {"<zorva>\n<topic name=\"CATS\">\n<category>\n<pattern>MEOW</pattern>\n<template>purr</template>\n"
         "</category>\n</topic>\n</zorva>\n",
         "MEOW<tpos=0>\n", "purr</template>\n<end of file>\n"},
        // Windows line ends
        {"<zorva>\r\n<category>\r\n<pattern>HI</pattern>\r\n<template>yo</template>\r\n</category>\r\n</zorva>\r\n",
         "HI<tpos=0>\n", "yo</template>\n<end of file>\n"},
        // old tags converted in both parts
        {"<zorva>\n<category>\n<pattern>HELLO <name/></pattern>\n<template><set_it>x</set_it></template>\n"
         "</category>\n</zorva>\n",
         "HELLO <getvar name=\"botname\"/><tpos=0>\n", "<setvar name=\"it\">x</setvar></template>\n<end of file>\n"},
        // an empty file gives only its end marker
        {"", "", "<end of file>\n"},
    };
    for (const Case& c : cases) {
        enginetest::reset_core();
        // gtest runs SetUp once per test, but this test covers many rows, so it is called again by
        // hand to give the reset core new, empty output files.
        SetUp();
        ASSERT_TRUE(load(c.aiml)) << c.aiml;
        EXPECT_EQ(unsorted, c.unsorted) << c.aiml;
        EXPECT_EQ(templates, c.templates) << c.aiml;
    }
}

TEST_F(Loader, RefusedLineStopsWithItsMessage) {
    // The capture must exist before the load, since the messages are written while the load runs.
    enginetest::CapturedMessages messages(dir);
    EXPECT_FALSE(load("<zorva>\n<category>\n<pattern>FIRST</pattern>\n<template>t</template>\n"
                      "</category><category>\n<pattern>SECOND</pattern>\n"));
    const std::string path = dir / "f.aiml";
    // The fifth line is refused because its category start is tested before its category end,
    // while the first category is still open.
    EXPECT_EQ(messages.text(),
              "Adding " + path + "...\nError 5 encountered in file " + path + ", at line 5\nAborting.\n");
    EXPECT_EQ(unsorted, "FIRST");
    EXPECT_EQ(templates, "");
}

TEST_F(Loader, WholeCategoryPerLineIsACountMismatch) {
    enginetest::CapturedMessages messages(dir);
    // The load fails although both patterns have their templates, so the layout of the lines
    // matters as well as the nesting.
    EXPECT_FALSE(load("<zorva>\n"
                      "<category><pattern>A</pattern><template>a</template></category>\n"
                      "<category><pattern>B</pattern><template>b</template></category>\n"
                      "</zorva>\n"));
    EXPECT_NE(messages.text().find("Pattern/Template count mismatch\n"), std::string::npos);
}

TEST_F(Loader, ElementThatNeverClosesEndsTheFile) {
    // Not refused by the tag checks, but the template never ends.
    ASSERT_TRUE(load("<zorva>\n<category>\n<pattern>A</pattern>\n<template>open\nstill open\n"));
    // The load counts as successful here. The pattern was written when it was cut, but no offset
    // or line break followed, because those come with the template. Unlike after a refusal, the
    // end marker is written.
    EXPECT_EQ(unsorted, "A");
    EXPECT_EQ(templates, "<end of file>\n");
}

TEST_F(Loader, OverlongJoinIsReportedAndDropped) {
    enginetest::CapturedMessages messages(dir);
    std::string aiml = "<zorva>\n<category>\n<pattern>A</pattern>\n<template>";
    // Joining drops the line breaks, so these 40 lines of 1,000 characters would make one element
    // of over 40,000, which the test relies on being more than the loader will join.
    for (int i = 0; i < 40; ++i) aiml += std::string(1000, 'x') + "\n";
    aiml += "</template>\n</category>\n<category>\n<pattern>B</pattern>\n<template>b</template>\n</category>\n</zorva>\n";
    // The result is ignored: the test fixes the message and a bound on the output, not whether the
    // load succeeds.
    load(aiml);
    EXPECT_NE(messages.text().find("Line too long: \n<template>xxx"), std::string::npos);
    EXPECT_LE(templates.size(), 2 * kTextLimit);
}

TEST_F(Loader, MissingFileIsSkipped) {
    enginetest::CapturedMessages messages(dir);
    // A missing file counts as success, so one absent entry does not stop a list.
    EXPECT_TRUE(load_aiml_file(dir / "absent.aiml"));
    EXPECT_EQ(messages.text(), (dir / "absent.aiml") + " not found, skipping.");
}

TEST_F(Loader, ListLoadsEveryFileInOrder) {
    enginetest::CapturedMessages messages(dir);
    write_file(dir / "a.aiml", "<zorva>\n<category>\n<pattern>A</pattern>\n<template>a</template>\n</category>\n</zorva>\n");
    write_file(dir / "b.aiml", "<zorva>\n<category>\n<pattern>B</pattern>\n<template>b</template>\n</category>\n</zorva>\n");
    // The first name ends in a Windows line break, the second entry is empty and the last has no
    // line break at all. The empty entry is treated as a file that is not found, so its message
    // has no name in front.
    write_file(dir / "list.txt", (dir / "a.aiml") + "\r\n\n" + (dir / "b.aiml"));
    File list = open_file(dir / "list.txt", "rb");
    ASSERT_TRUE(load_aiml_list(list.get()));
    std::fflush(core().unsorted_out.get());
    std::fflush(core().templates_out.get());
    // Offsets run on across files and count the end marker: 13 bytes for the first template line
    // plus 14 for the marker line give 27.
    EXPECT_EQ(read_file(dir / "unsorted.txt"), "A<tpos=0>\nB<tpos=27>\n");
    EXPECT_EQ(read_file(dir / "templates.txt"), "a</template>\n<end of file>\nb</template>\n<end of file>\n");
    EXPECT_EQ(messages.text(), "Loading original ZORVA AIML files:\n\nAdding " + (dir / "a.aiml") +
                                   "...Added.\n not found, skipping.Adding " + (dir / "b.aiml") + "...Added.\n");
}

TEST(ConvertTags, OnePassEqualsRowByRowReplacement) {
    // What the table step means: every row replaced in table order.
    auto row_by_row = [](std::string t) {
        // Each row works on the result of the rows before it, so a new form, or text joined by a
        // replacement, can be matched by a later row. The single pass must give the same text.
        for (const TagRewrite& row : tag_table()) replace_all(t, row.old_tag, row.new_form);
        return t;
    };
    std::vector<std::string> pieces = {"<", ">", "/>", "x", " ", "<get", "<set", "name/>", "</set", "<<"};
    // Whole tags, new forms and half tags are mixed so that joins can complete a tag or break one
    // up. A tag of five characters is split into two and three; drawing both halves in turn makes
    // it whole again.
    for (const TagRewrite& row : tag_table()) {
        pieces.emplace_back(row.old_tag);
        pieces.emplace_back(row.new_form);
        pieces.emplace_back(row.old_tag.substr(0, row.old_tag.size() / 2));
        pieces.emplace_back(row.old_tag.substr(row.old_tag.size() / 2));
    }
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 gen(11);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Joins one to eight pieces: the remainder is 0 to 7, plus 1.
        for (int k = 1 + static_cast<int>(gen() % 8); k > 0; --k) text += pieces[gen() % pieces.size()];
        std::string got = text;
        rewrite_old_tags(got);
        ASSERT_EQ(got, row_by_row(text)) << text;
    }
}
