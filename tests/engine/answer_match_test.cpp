// Input normalisation, the one-wildcard matcher and the choice of category.
#include "answer_testutil.h"

using namespace velwin;
using enginetest::AnswerTest;
using enginetest::Category;

namespace {

// Each row is matched twice, once without capturing and once with it, and both calls must give the
// same verdict.
TEST(WildMatch, OneWildcardAndLiteralRest) {
    struct Case {
        const char* input;
        const char* pattern;
        bool matched;
        const char* capture;  // what the capture holds after a capturing match
    };
    const Case cases[] = {
        {"HELLO", "HELLO", true, "<kept>"},            // exact: capture untouched
        {"ANYTHING AT ALL", "*", true, "ANYTHING AT ALL"},
        {"", "*", true, ""},
        {"HELLO THERE", "HELLO *", true, "THERE"},
        {"HELLO", "HELLO *", false, ""},               // the space before the wildcard is needed
        {"I LIKE CATS", "_ CATS", true, "I LIKE"},
        {"HELLO THERE", "HELLO * THERE", true, ""},    // prefix and suffix share the space
        {"XYLOPHONE", "X*", true, "YLOPHONE"},
        {"X", "X*", true, ""},
        {"WHAT IS IT", "WHAT*", true, " IS IT"},
        {"A B C", "A * *", false, ""},                 // the second star is literal
        {"A B *", "A * *", true, "B"},
        {"FOO_BAR", "FOO_*", true, "BAR"},             // a star wins over an earlier underscore
        {"HELLO", "GOODBYE", false, ""},
        {"HELLO", "", false, ""},
        {"", "_", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " ~ " + c.pattern);
        EXPECT_EQ(wild_match(c.input, c.pattern, false), c.matched);
        // The marker is put back before each capturing call. It tells a match that leaves the
        // capture alone, as HELLO on HELLO does, from one that captures an empty string, as X* on
        // X does.
        core().capture = "<kept>";
        EXPECT_EQ(wild_match(c.input, c.pattern, true), c.matched);
        // The capture is compared for matches only, so the empty string in the failing rows
        // expects nothing.
        if (c.matched) {
            EXPECT_EQ(core().capture, c.capture);
        }
    }
}

class Matcher : public AnswerTest {
protected:
    static Extra substitution(const std::string& rules) {
        Extra e;
        e.substitute = rules;
        return e;
    }
};

// Each template names its pattern so the winner can be read off the reply.
std::vector<Category> named(const std::vector<std::string>& patterns) {
    std::vector<Category> cats;
    // A reply shows both winner and capture: [HELLO *|there] means that HELLO * won and its star
    // took THERE. After an exact match nothing follows the bar.
    for (const std::string& p : patterns) cats.push_back({p, "[" + p + "|<star/>]"});
    return cats;
}

// The expected winners follow ASCII order: blank, star, digits, capitals, underscore. So _ CATS
// beats I LIKE *, I HAVE 2 * beats I HAVE * DOGS, and WHAT* beats WHAT *. Where one pattern begins
// another, the longer is greater, as HOW ARE * TODAY is over HOW ARE *. An exact match wins
// whatever its rank.
TEST_F(Matcher, GreatestPatternWinsAndExactStopsTheScan) {
    struct Case {
        std::vector<std::string> patterns;
        const char* input;
        const char* answer;
    };
    const Case cases[] = {
        {{"HELLO *", "* THERE", "HELLO THERE"}, "HELLO THERE", "[HELLO THERE|]"},
        {{"HELLO *", "* THERE"}, "HELLO THERE", "[HELLO *|there]"},
        {{"* THERE", "_ THERE", "HELLO *"}, "HELLO THERE", "[_ THERE|hello]"},
        {{"I LIKE *", "_ CATS"}, "I LIKE CATS", "[_ CATS|i like]"},
        {{"I HAVE *", "I HAVE 2 *", "I HAVE * DOGS"}, "I HAVE 2 DOGS", "[I HAVE 2 *|dogs]"},
        {{"I HAVE *", "I HAVE 2 *", "I HAVE * DOGS"}, "I HAVE 3 DOGS", "[I HAVE * DOGS|3]"},
        {{"WHAT *", "WHAT*"}, "WHAT IS IT", "[WHAT*| is it]"},
        {{"HOW ARE *", "HOW ARE * TODAY"}, "HOW ARE YOU TODAY", "[HOW ARE * TODAY|you]"},
        {{"12 *", "* MONKEYS"}, "12 MONKEYS", "[12 *|monkeys]"},
        {{"TWELVE *", "* MONKEYS"}, "12 MONKEYS", "[* MONKEYS|12]"},  // digits never see letters
        {{"*", "HELLO *"}, "HELLO", "[*|hello]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        start(named(c.patterns));
        EXPECT_EQ(answer_sentence(c.input), c.answer);
    }
}

TEST_F(Matcher, OfTwoEqualPatternsTheLaterWinsUnlessExact) {
    // DUP ME can only match the two star patterns, and the later one answers. DUP lacks the blank
    // that DUP * needs, so only the exact pair is left, and there the first one ends the search.
    start({{"DUP *", "first star"}, {"DUP *", "second star"}, {"DUP", "first exact"}, {"DUP", "second exact"}});
    EXPECT_EQ(answer_sentence("DUP ME"), "second star");
    EXPECT_EQ(answer_sentence("DUP"), "first exact");
}

// The calls depend on each other, because each answer becomes the previous reply that the next
// that-part is compared with. Case and the question mark don't count there: DO YOU LIKE MOVIES
// fits "Do you like movies?".
TEST_F(Matcher, ThatPartsFollowThePreviousReplyAndTheirOrder) {
    start({{"MOVIES", "Do you like movies?"},
           {"YES", "plain yes"},
           {"YES", "never reached", "DO YOU LIKE MOVIES"},
           {"NO", "why not", "DO YOU LIKE MOVIES"},
           {"NO", "plain no"},
           {"*", "nice to meet you <star/>", "* YOUR NAME"},
           {"*", "catch all"}});
    EXPECT_EQ(answer_sentence("MOVIES"), "Do you like movies?");
    EXPECT_EQ(answer_sentence("YES"), "plain yes");  // exact stops the scan first
    // Asked again because "plain yes" has replaced the question as the previous reply, and the
    // that-part of NO needs the question.
    answer_sentence("MOVIES");
    EXPECT_EQ(answer_sentence("NO"), "why not");
    EXPECT_EQ(answer_sentence("NO"), "plain no");  // the previous reply moved on
    // Set by hand, since no category here asks this. The star in the answer is filled from the
    // input, KIM, and not from the words that the that-part's own star covers. The category with
    // the fitting that-part also beats the later bare star.
    core().previous_reply = "What is your name?";
    EXPECT_EQ(answer_sentence("KIM"), "nice to meet you kim");
    EXPECT_EQ(answer_sentence("KIM"), "catch all");
}

TEST_F(Matcher, BotnameInPatternsIsComparedCaseForCase) {
    start({{"WHO IS <name/>", "that is me"}, {"<name/> IS *", "yes i am <star/>"}, {"*", "no"}});
    var_set("botname", "ZORVA");
    EXPECT_EQ(answer_sentence("WHO IS ZORVA"), "that is me");
    EXPECT_EQ(answer_sentence("ZORVA IS GREAT"), "yes i am great");
    // The work files are not rebuilt here. The patterns hold the tag and not its value, so a new
    // name takes effect with the next reply: WHO IS Zorva no longer equals WHO IS ZORVA, and the
    // star answers.
    core().variables.clear();
    var_set("botname", "Zorva");
    EXPECT_EQ(answer_sentence("WHO IS ZORVA"), "no");
}

TEST_F(Matcher, EveryReplyReadsThePatternsFromDisk) {
    start({{"HELLO", "one"}, {"HI", "two"}});
    EXPECT_EQ(answer_sentence("HELLO"), "one");
    {
        // Opening for both reading and writing keeps the content, where writing alone would empty
        // the file. The block closes the stream, so the byte is on disk before the next reply.
        std::fstream f(dir / "patterns.txt", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 4 is the O of HELLO only while that pattern is the first line of the file.
        f.seekp(4);
        f.put('Z');  // HELLO becomes HELLZ in place
    }
    EXPECT_EQ(answer_sentence("HELLO"), "");
    EXPECT_EQ(answer_sentence("HELLZ"), "one");
}

TEST_F(Matcher, NoMatchAnswersEmptyWithOneErrorLine) {
    start({{"HELLO", "hi"}});
    EXPECT_EQ(answer_sentence("GOODBYE"), "");
    EXPECT_EQ(core().previous_reply, "");
    const std::string m = messages();
    EXPECT_NE(m.find("No match for 'GOODBYE'\n"), std::string::npos) << m;
    // An unanswered sentence still leaves its blank before the break, unlike an empty line, which
    // gives the break alone.
    EXPECT_EQ(respond("goodbye"), " <br>");
}

TEST_F(Matcher, RespondNormalisesSplitsAndTidies) {
    // The rules spell the apostrophe as a backtick, yet they apply to "don't" and "i'm" typed with
    // a plain one. The replies also show the tidying: an empty star leaves "what is ." and the
    // blank before the full stop goes.
    start({{"HELLO", "hi there!"},
           {"HOW ARE YOU", "fine, thanks."},
           {"I LIKE *", "you like <star/>."},
           {"*", "what is <star/>."}},
          substitution("' I`M ',' I AM '\n' DON`T ',' DO NOT '\n"));
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"Hello! How are you?", "Hi there! fine, thanks. <br>"},
        {"", "<br>"},
        {"???", "<br>"},
        {"#$%", "What is. <br>"},  // punctuation only: answered as the empty sentence
        {"i like cats... and dogs", "You like cats. What is and dogs. <br>"},
        {"I don't know\nreally", "What is I do not knowreally. <br>"},
        {"i'm here", "What is I am here. <br>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(respond(c.line), c.reply);
    }
}

// Upper-casing comes with the substitution file. None is set here, so hello reaches its own
// pattern instead of HELLO.
TEST_F(Matcher, WithoutSubstitutionTheInputKeepsItsCase) {
    start({{"HELLO", "upper"}, {"hello", "lower"}, {"*", "star <star/>"}});
    EXPECT_EQ(respond("HELLO"), "Upper <br>");
    EXPECT_EQ(respond("hello"), "Lower <br>");  // lower case starts in the other group
}

TEST_F(Matcher, EverySentenceIsLogged) {
    Extra logged;
    logged.logging = true;
    // The text must not be empty, or start would write no substitution file and "Hello" would
    // never become HELLO.
    logged.substitute = "# no rules, the input is only upper-cased\n";
    start({{"HELLO", "hi"}, {"HOW ARE YOU", "fine"}}, logged);
    var_set("name", "kim");
    respond("Hello! How are you?");
    core().conversation_log.reset();  // flush and close
    const std::string log = enginetest::read_file(dir / "chat.log");
    EXPECT_NE(log.find("Client: HELLO\nRobot: hi\n"), std::string::npos) << log;
    // The second entry holds the reply gathered so far, not just its own sentence, and is logged
    // before tidying: two blanks, no capital and no break.
    EXPECT_NE(log.find("Client: HOW ARE YOU\nRobot: hi  fine\n"), std::string::npos) << log;
    EXPECT_NE(log.find("'kim' (null)/normal (null)/(null) (null)\n"), std::string::npos) << log;
}

}  // namespace
