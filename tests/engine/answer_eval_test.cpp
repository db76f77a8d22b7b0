// The template evaluator's passes and the reply cleaner.
#include "answer_testutil.h"
#include "evaluator.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

using namespace velwin;
using enginetest::AnswerTest;
using enginetest::read_file;

namespace {

class Evaluator : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        Extra e;
        e.person = "' I AM ',' YOU ARE '\n' MY ',' YOUR '\n";
        e.person2 = "' I ',' HE '\n";
        e.personf = "' AND ',' & '\n";
        e.gossip = true;
        start({{"HELLO", "hi"}, {"*", "fallback"}}, e);
    }
};

TEST_F(Evaluator, RandomPicksByTheGeneratorsItemFormula) {
    // The generator seeded with 1 gives 41, 18467, 6334, 26500.
    const char* three = "<random><li>a</li><li>b</li><li>c</li></random>";
    std::string got;
    for (int i = 0; i < 4; ++i) got += evaluate(three);
    EXPECT_EQ(got, "a b a c ");
    core().random.seed = 30091;  // its first value is 32767: the last item, never one past it
    EXPECT_EQ(evaluate(three), "c ");

    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"I am <random></random>.", "I am ."},                      // no items: removed
        {"x <random><li>a</li> and no end", "x <li>a</li> and no end"},  // only the start tag goes
        {"<random><li>tail without end</random>!", "tail without end !"},
        {"<random>", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.in), c.out) << c.in;
}

TEST_F(Evaluator, SetvarShowsNameWhenPlainAndValueWhenStarred) {
    var_set("it", "old");
    EXPECT_EQ(evaluate("<setvar name=\"it\">the sky</setvar> is blue"), "it is blue");
    EXPECT_EQ(*var_get("it"), "the sky");
    var_set("they", "*old");
    EXPECT_EQ(evaluate("<setvar name=\"they\">the sky</setvar> is blue"), "the sky is blue");
    EXPECT_EQ(*var_get("they"), "the sky");

    // What <setname/> becomes, once the capture is in.
    core().capture = "Bob";
    EXPECT_EQ(evaluate("ok, <setvar name=\"name\"/><star/></setvar>."), "ok, name.");
    EXPECT_EQ(*var_get("name"), "bob");
    // Nested elements are done from the inside out.
    EXPECT_EQ(evaluate("<setvar name=\"a\">x<setvar name=\"b\">y</setvar></setvar>"), "a");
    EXPECT_EQ(*var_get("a"), "xb");
}

TEST_F(Evaluator, GetvarReadsVariablesAndDefaults) {
    var_set("name", "Kim");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"hi <getvar name=\"NAME\"/>!", "hi Kim!"},
        {"hi <getvar name=\"nobody\"/>!", "hi !"},
        {"hi <getvar name=\"name\" default=\"friend\"/>!", "hi Kim!"},
        {"hi <getvar name=\"mood\" default=\"friend\"/>!", "hi friend!"},
        {"hi <getvar/>!", "hi !"},
        {"hi <getvar name=\"name\">!", "hi !"},   // unclosed: the start tag goes
        {"hi <getvar name=\"name", "hi "},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.in), c.out) << c.in;
    EXPECT_FALSE(var_get("mood"));  // a default does not create the variable
    // A value holding the tag is data, not another tag to expand.
    var_set("loop", "<getvar name=\"loop\"/>");
    EXPECT_EQ(evaluate("<getvar name=\"loop\"/>"), "<getvar name=\"loop\"/>");
}

TEST_F(Evaluator, ThinkAndThatSeeWhatEarlierPassesStored) {
    EXPECT_EQ(evaluate("<think><setvar name=\"topic\">cats</setvar></think>OK"), "OK");
    EXPECT_EQ(*var_get("topic"), "cats");
    EXPECT_EQ(core().previous_reply, "OK");
    // The inner evaluation stores its result as the previous reply first.
    EXPECT_EQ(evaluate("<think>thought</think>I said <that/>"), "I said thought");
    core().previous_reply = "x <that/> y";
    EXPECT_EQ(evaluate("<that/>"), "x <that/> y");  // a reply holding the tag does not loop
}

TEST_F(Evaluator, PersonPassesSubstituteAndLowerCase) {
    core().capture = "I AM HERE";
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"<person>I am</person>", "you are "},
        {"so <person/>", "so <person/>"},  // the short forms are the loader's job
        {"<person><star/></person>!", "you are here !"},
        {"<person2>I know</person2>", "he know "},
        {"<personf>cats and dogs</personf>", "cats & dogs "},
        {"<person>my cat</person><person>my dog</person>", "your cat your dog "},
        {"a <person>never closed", "a never closed"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.in), c.out) << c.in;
}

TEST_F(Evaluator, StarIsTheLowerCasedCapture) {
    core().capture = "BIG Cats";
    EXPECT_EQ(evaluate("<star/> and <star/>"), "big cats and big cats");
    EXPECT_EQ(core().capture, "big cats");
}

TEST_F(Evaluator, UnclosedElementsLoseTheirStartTagAndNeverLoop) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a<think>b", "ab"},
        {"a<srai>hello", "ahello"},
        {"a<system>true", "atrue"},
        {"a<gossip>b", "ab"},
        {"a<setvar name=\"x\">b", "ab"},
        {"a<setvar>b</setvar>", "ab</setvar>"},
        {"a<setvar", "a"},
        {"<think><think>x</think>y</think>z", "y</think>z"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.in), c.out) << c.in;
}

TEST_F(Evaluator, GossipIsAppendedAndFlushedAndStays) {
    EXPECT_EQ(evaluate("<gossip>she said hi</gossip> ok"), "she said hi ok");
    EXPECT_EQ(evaluate("<gossip>one</gossip><gossip>two</gossip>"), "onetwo");
    // Read while the engine still holds the file open: nothing waits in a buffer.
    EXPECT_EQ(read_file(dir / "gossip.txt"), "she said hi\none\ntwo\n");
}

TEST_F(Evaluator, DateShowsTheLocalTimeInTheChosenFields) {
    const char* tz = std::getenv("TZ");
    const std::string saved = tz ? tz : "";
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    set_fixed_time(973109517);  // Wed Nov 01 20:11:57 2000 UTC
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"It is <date/>.", "It is Wed Nov 01 20:11:57 2000."},
        {"<date format=\"%A, %B %e %Y\"/>", "Wednesday, November 1 2000"},
        {"<date format=\"%I:%M %p %Z %y %m %d %%%q\"/>", "08:11 PM UTC 00 11 01 %"},
        {"<date format=\"%H\"/>h <date/>", "20h Wed Nov 01 20:11:57 2000"},
        {"<think><setvar name=\"when\"><date format=\"%Y\"/></setvar></think><getvar name=\"when\"/>",
         "2000"},
        // Not a date element, or one without its end: left as written.
        {"<dates/> <date format=\"%Y\"> <date", "<dates/> <date format=\"%Y\"> <date"},
    };
    for (const Case& c : cases) EXPECT_EQ(evaluate(c.in), c.out) << c.in;
    set_fixed_time(std::nullopt);
    if (tz) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

TEST_F(Evaluator, InputIsTheSentenceBeingAnswered) {
    Extra e;
    e.substitute = "' ZZ ' ' Z '\n";  // an open substitution file upper-cases the input
    start({{"YOU SAID *", "<srai>ECHO</srai>"}, {"ECHO", "you said: <input/>."}, {"*", "<input/>."}}, e);
    // A reduction still shows what the user said; each sentence is its own input.
    EXPECT_EQ(respond("You said hello. Cats, and dogs!"), "You said: you said hello. Cats and dogs. <br>");
}

TEST(CleanReply, TidiesSpacesCapitalsAndTheLoneI) {
    enginetest::reset_core();
    var_set("name", "bob");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"hi bob.  how are you.  <br>", "Hi Bob. How are you. <br>"},
        {"it is i .", "It is I."},
        {"I am happy .", "I am happy."},
        {"   leading spaces", " Leading spaces."},
        {"i think i'm here and i.", "I think I'm here and i."},
        {"ok! really?  yes.  <br>", "Ok! really? yes. <br>"},
        {"the bobcat and bob", "The Bobcat and bob."},
        {"  ", ""},
        {"", ""},
        {"3 cats", "3 cats."},
        {"caf\xe9", "Caf\xe9"},
    };
    for (const Case& c : cases) {
        std::string t = c.in;
        clean_reply(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
    enginetest::reset_core();
}

class Reduction : public AnswerTest {};

TEST_F(Reduction, SraiAnswersTheUpperCasedContent) {
    start({{"HELLO", "hi <star/>"}, {"HI *", "<srai>hello</srai> (<star/>)"}, {"*", "what?"}});
    EXPECT_EQ(answer_sentence("HI THERE"), "hi  (there)");  // the outer star was used before
    EXPECT_EQ(core().previous_reply, "hi  (there)");
}

TEST_F(Reduction, AReductionInsideThinkMovesStarAndThat) {
    start({{"HELLO", "hi <star/>"}, {"HI *", "<think><srai>hello</srai></think>[<star/>|<that/>]"}});
    // The inner match was exact, so the capture is empty by the time <star/> is read.
    EXPECT_EQ(answer_sentence("HI THERE"), "[|hi ]");
}

TEST_F(Reduction, LoopingSetsStopAtTheDepthBound) {
    start({{"LOOP", "<srai>loop</srai>"},
           {"TWICE", "a<srai>twice</srai>b<srai>twice</srai>c"},
           {"DEEP *", "<srai>deep <star/> x</srai>"},
           {"*", "end"}});
    EXPECT_EQ(answer_sentence("LOOP"), "");
    // Two reductions on every level would double the work on every level.
    EXPECT_LT(answer_sentence("TWICE").size(), 1000u);
    EXPECT_EQ(answer_sentence("DEEP ONE"), "");
    const std::string m = messages();
    std::size_t lines = 0;
    for (std::size_t p = m.find("nested too deep"); p != std::string::npos; p = m.find("nested too deep", p + 1))
        ++lines;
    EXPECT_GE(lines, 3u) << m;
    EXPECT_LE(lines, 4u) << m;  // one for each chain that went past the bound
}

TEST_F(Reduction, AChainAsDeepAsTheBoundIsFollowed) {
    start({{"A *", "<srai><star/></srai>"}, {"B", "done"}});
    std::string chain = "B";
    for (int i = 0; i < kSraiDepthLimit; ++i) chain = "A " + chain;
    EXPECT_EQ(answer_sentence(chain), "done");
    EXPECT_EQ(answer_sentence("A " + chain), "");
}

class SystemCommand : public AnswerTest {
protected:
    void SetUp() override {
        AnswerTest::SetUp();
        start({{"*", "x"}});
        // Writes each argument it gets on its own line.
        enginetest::write_file(dir / "args.sh",
                               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.txt\"\n");
        ::chmod((dir / "args.sh").c_str(), 0755);
    }
    void TearDown() override {
        set_system_time_limit(5000);
        AnswerTest::TearDown();
    }
};

TEST_F(SystemCommand, UserTextReachesTheCommandOnlyAsOneArgument) {
    const std::string owned = dir / "owned";
    const std::string nasty[] = {"x; touch " + owned, "$(touch " + owned + ")", "`touch " + owned + "`",
                                 "a | touch " + owned + " && echo", "a</system><system>touch " + owned};
    for (const std::string& value : nasty) {
        SCOPED_TRACE(value);
        std::filesystem::remove(dir / "args.txt");
        var_set("said", value);
        EXPECT_EQ(evaluate("ran<system>" + (dir / "args.sh") + " first <getvar name=\"said\"/> last</system>"),
                  "ran");
        EXPECT_EQ(read_file(dir / "args.txt"), "first\n" + value + "\nlast\n");
        EXPECT_FALSE(std::filesystem::exists(owned));
    }
    // The capture, a person result and a reduction answer count as user text too
    // (without a person file the pass only lower-cases).
    core().capture = "Two Words";
    evaluate("<system>" + (dir / "args.sh") + " <star/>-<person>I am</person> <srai>anything</srai></system>");
    EXPECT_EQ(read_file(dir / "args.txt"), "two words-i am\nx\n");
}

TEST_F(SystemCommand, UserTextNeverNamesTheProgram) {
    const std::string owned = dir / "owned";
    var_set("said", "touch " + owned);
    core().capture = "touch";
    EXPECT_EQ(evaluate("<system><getvar name=\"said\"/></system><system><star/> " + owned + "</system>"), "");
    // A command element that came with user text is only text.
    var_set("tag", "<system>touch " + owned + "</system>");
    EXPECT_EQ(evaluate("<getvar name=\"tag\"/>"), "<system>touch " + owned + "</system>");
    EXPECT_FALSE(std::filesystem::exists(owned));
    EXPECT_NE(messages().find("Command refused"), std::string::npos);
}

TEST_F(SystemCommand, AHangingCommandIsEnded) {
    set_system_time_limit(50);
    EXPECT_EQ(evaluate("a<system>sleep 30</system>b"), "ab");
    EXPECT_NE(messages().find("time limit"), std::string::npos);
    EXPECT_EQ(evaluate("<system>no-such-program-here</system>c"), "c");
    EXPECT_NE(messages().find("could not be started"), std::string::npos);
}

TEST_F(SystemCommand, TheCommandsOfOneReplyShareItsTimeLimit) {
    // Notes that it started, then hangs.
    enginetest::write_file(dir / "slow.sh", "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started.txt\"\nexec sleep 30\n");
    ::chmod((dir / "slow.sh").c_str(), 0755);
    set_system_time_limit(100);
    const std::string slow = "<system>" + (dir / "slow.sh") + "</system>";
    EXPECT_EQ(evaluate("a" + slow + "b" + slow + slow + "c"), "abc");
    EXPECT_EQ(enginetest::read_file(dir / "started.txt"), "started\n");
    const std::string m = messages();
    std::size_t stopped = 0;
    for (std::size_t p = m.find("Reply commands stopped"); p != std::string::npos;
         p = m.find("Reply commands stopped", p + 1))
        ++stopped;
    EXPECT_EQ(stopped, 1u) << m;
    // The next reply has its own time.
    evaluate(slow);
    EXPECT_EQ(enginetest::read_file(dir / "started.txt"), "started\nstarted\n");
}

}  // namespace
