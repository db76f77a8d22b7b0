// The bounds on one reply's work: growing reductions, deep nesting, long
// lines and what one reply may write.
#include "answer_testutil.h"
#include "reply_bounds.h"

#include <filesystem>

using namespace velwin;
using enginetest::AnswerTest;
using enginetest::Category;

namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

std::string nest(const std::string& open, const std::string& inner, const std::string& close, std::size_t depth) {
    return repeat(open, depth) + inner + repeat(close, depth);
}

class Bounds : public AnswerTest {
protected:
    std::size_t cut_lines() const { return count(messages(), "Reply cut short"); }
};

// Reductions whose work grows without end on every level: each is answered
// up to the bound, the sentences before it keep their answers, the ones after
// it are not answered, and one line says so; the next reply is whole again.
TEST_F(Bounds, GrowingReductionsEndWithOneErrorLine) {
    struct Case {
        const char* name;
        Category category;
        std::string input;
    };
    const Case cases[] = {
        {"capture doubled", {"GROW *", "<srai>grow <star/> <star/></srai>"}, "grow a"},
        {"capture tripled", {"GROW *", "<srai>grow <star/> <star/> x <star/></srai>"}, "grow ab"},
        {"variable doubled",
         {"GROW *", "<think><setvar name=\"v\">x<getvar name=\"v\"/><getvar name=\"v\"/></setvar></think>"
                    "<srai>grow <star/></srai>"},
         "grow a"},
        // No text grows: two reductions a level, 2^30 of them.
        {"fan-out", {"A *", "<srai><star/></srai><srai><star/></srai>"}, repeat("a ", 30) + "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Extra e;
        e.substitute = "' DONT ',' DO NOT '\n";
        start({c.category, {"HELLO", "hi"}, {"*", "end"}}, e);
        EXPECT_EQ(respond("hello. " + c.input + ". hello"), "Hi <br>");
        EXPECT_EQ(cut_lines(), 1u) << messages();
        EXPECT_EQ(respond("hello"), "Hi <br>");
        EXPECT_EQ(cut_lines(), 1u);
    }
}

TEST_F(Bounds, LongLinesAreAnsweredUpToTheBound) {
    Extra e;
    e.substitute = "'?',' ? '\n' DONT ',' DO NOT '\n";
    start({{"HELLO", "hi"}, {"*", "<star/>"}}, e);
    struct Case {
        const char* name;
        std::string line;
        std::string reply;
        std::size_t cuts;
    };
    const std::size_t mb = 1 << 20;
    const Case cases[] = {
        {"longest whole line", "hello " + std::string(kReplyLineLimit - 6, 'x'),
         "Hello " + std::string(kReplyLineLimit - 6, 'x') + " <br>", 0},
        // Answered as far as the bound on a line's length.
        {"one long sentence", "hello " + std::string(mb, 'x'), "Hello " + std::string(kReplyLineLimit - 6, 'x') + " <br>", 1},
        {"only question marks", std::string(mb, '?'), "<br>", 1},
        {"question marks up to the bound", std::string(kReplyLineLimit, '?'), "<br>", 0},
        // Answered up to the bound on sentences.
        {"many sentences", repeat("hello. ", mb / 7), "Hi" + repeat(" hi", kReplyMatchLimit - 1) + " <br>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = cut_lines();
        EXPECT_EQ(respond(c.line), c.reply);
        EXPECT_EQ(cut_lines() - before, c.cuts) << messages().substr(0, 500);
    }
}

// Templates of 100,000 elements, nested or in a row: each is evaluated or
// refused without following the nesting level by level, and writes nothing
// the nesting multiplied.
TEST_F(Bounds, DeepTemplatesAreRefusedWithOneErrorLine) {
    Extra e;
    e.gossip = true;
    e.person = "' I ',' YOU '\n";
    start({{"*", "x"}}, e);
    var_set("v", "value");
    const std::size_t n = 100000;
    struct Case {
        const char* name;
        std::string tmpl;
        const char* want;  // nullptr: refused (empty, one cut line)
    };
    const Case cases[] = {
        {"think", nest("<think>", "x", "</think>", n), nullptr},
        {"srai", nest("<srai>", "x", "</srai>", n), nullptr},
        {"person", nest("<person>", "i", "</person>", n), nullptr},
        {"gossip", nest("<gossip>", "x", "</gossip>", n), nullptr},
        {"system", nest("<system>", "true", "</system>", n), nullptr},
        {"setvar", nest("<setvar name=\"a\">", "x", "</setvar>", n), nullptr},
        {"mixed", nest("<think><srai><gossip>", "x", "</gossip></srai></think>", n), nullptr},
        {"getvar in a row", repeat("<getvar name=\"v\"/>", n), nullptr},
        {"star in a row", repeat("<star/>", n), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = cut_lines();
        const std::string got = evaluate(c.tmpl);
        if (c.want) {
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(cut_lines(), before);
        } else {
            EXPECT_EQ(got, "");
            EXPECT_EQ(cut_lines() - before, 1u) << messages().substr(0, 500);
        }
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "gossip.txt"), 0u);
    // Nesting up to the bound is still followed, level by level.
    const std::string inner = nest("<think>", "", "</think>", kNestingLimit - 1);
    EXPECT_EQ(evaluate("<think>" + inner + "</think>ok"), repeat("</think>", kNestingLimit - 1) + "ok");
    EXPECT_EQ(evaluate(nest("<srai>", "", "</srai>", kNestingLimit + 1)), "");
}

TEST_F(Bounds, WhatOneReplyWritesIsBounded) {
    Extra e;
    e.gossip = true;
    e.logging = true;
    e.substitute = "' DONT ',' DO NOT '\n";
    start({{"HELLO", "hi"}, {"*", "x"}}, e);
    // Nested gossip under the bound: every level writes what it encloses.
    EXPECT_EQ(evaluate("<gossip>a<gossip>b<gossip>c</gossip>d</gossip>e</gossip>"), "abcde");
    EXPECT_EQ(enginetest::read_file(dir / "gossip.txt"), "a<gossip>b<gossip>c\nb<gossip>cd\ncde\n");

    // Many elements in a row: the reply keeps them all, the file takes what
    // the bound allows, and one line says so.
    const std::string piece(200000, 'g');
    const std::string many = repeat("<gossip>" + piece + "</gossip>", 6);
    EXPECT_EQ(evaluate(many), repeat(piece, 6));
    const auto size = std::filesystem::file_size(dir / "gossip.txt");
    EXPECT_LE(size, 40 + kReplyWriteLimit);
    EXPECT_GT(size, kReplyWriteLimit - piece.size() - 1);
    EXPECT_EQ(count(messages(), "Reply writes stopped"), 1u);
    // The next reply writes again.
    evaluate("<gossip>again</gossip>");
    EXPECT_EQ(std::filesystem::file_size(dir / "gossip.txt"), size + 6);

    // The conversation log holds the reply so far after every sentence.
    respond(repeat("hello. ", 2000));
    EXPECT_LE(std::filesystem::file_size(dir / "chat.log"), kReplyWriteLimit);
    EXPECT_EQ(count(messages(), "Reply writes stopped"), 2u);
    EXPECT_EQ(count(messages(), "Reply cut short"), 1u);  // the sentences past the bound
}

}  // namespace
