// A "talk" or "whisper" handler that returns true takes the line as its own:
// the chat engine is not asked. Every handler still sees each event once,
// whether the event went by the claim or only by the port.
#include "scriptfixture.h"

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, AHandlerReturningTrueKeepsTheEngineOutAndEachHandlerHearsALineOnce) {
    write("a", R"(
on("talk", function(ev) log("a talk " .. ev.text) return ev.text == "mine" end)
on("whisper", function(ev) log("a whisper " .. ev.text) return ev.text == "mine" end)
)");
    write("b", R"(
on("talk", function(ev) log("b talk " .. ev.text) return ev.text == "yes" and 1 end) -- true only, not any value
on("whisper", function(ev) log("b whisper " .. ev.text) end)
on("join", function(ev) log("b join " .. ev.name) end)
)");
    startHost();
    struct Line {
        ChatEventKind kind;
        const char* user;
        const char* text;
        bool engineAsked;
    };
    const Line lines[] = {
        {ChatEventKind::Talk, "Pat", "mine", false},
        {ChatEventKind::Talk, "Pat", "yours", true},
        {ChatEventKind::Talk, "Pat", "yes", true},
        {ChatEventKind::Whisper, "Pat", "mine", false},
        {ChatEventKind::Whisper, "Pat", "hello", true},
        {ChatEventKind::Talk, "boss", "!scripts", false}, // the master's command: never the engine's
    };
    for (const Line& l : lines) {
        drain(60000); // past the reply policy's spacing
        engine->inputs.clear();
        chat(l.kind, l.user, l.text);
        EXPECT_EQ(engine->inputs.contains(l.text), l.engineAsked) << l.text;
        const char* kind = l.kind == ChatEventKind::Talk ? "talk" : "whisper";
        EXPECT_EQ(notesWith(QStringLiteral("a: a %1 %2").arg(kind, l.text)), 1) << kind << " " << l.text;
        EXPECT_EQ(notesWith(QStringLiteral("b: b %1 %2").arg(kind, l.text)), 1) << kind << " " << l.text;
    }
    // A line the robot does not answer at all (a talk right after the joiner's
    // join) still reaches the handlers, once.
    chat(ChatEventKind::Join, "Quick", "RATS");
    chat(ChatEventKind::Talk, "Quick", "first words");
    EXPECT_EQ(notesWith("a: a talk first words"), 1) << notesText().toStdString();
    EXPECT_EQ(notesWith("b: b join Quick"), 1);
}

TEST_F(ScriptTest, NothingIsClaimedOnceTheHostStopsOrTheHandlerFails) {
    write("c", R"(on("talk", function(ev) if ev.text == "boom" then error("no") end return true end))");
    startHost();
    drain(60000);
    talks("Pat", "boom"); // an error is no claim
    EXPECT_TRUE(engine->inputs.contains("boom"));
    EXPECT_EQ(host->disable("c"), "disabled c");
    drain(60000);
    talks("Pat", "after");
    EXPECT_TRUE(engine->inputs.contains("after"));
}

} // namespace
} // namespace talvoro::scripts::testing

namespace talvoro::scripts::testing {
namespace {

// The trivia example: a short line is a guess while a question is open and
// the engine stays out of it; answers may end in punctuation or be numbers
// in words.
TEST_F(ScriptTest, TriviaTakesGuessesAndReadsAnswersAsPeopleWriteThem) {
    QFile example(QStringLiteral(TALVORO_EXAMPLES "/trivia.lua"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    write("trivia", example.readAll(), "[Script]\nEnabled=True\n[Settings]\nshuffle=False\npause=5\nanswer_time=600\n");
    startHost();
    ASSERT_EQ(info("trivia").state, "loaded") << notesText().toStdString();
    struct Guess {
        const char* text;
        bool engineAsked;
        const char* said; // what the script says to it; "" for nothing
    };
    const Guess before[] = {{"paris", true, ""}}; // no question open: plain talk
    const Guess q1[] = {{"Is it Lyon?", false, ""},
                        {"honestly I have no idea what the answer could be", true, ""},
                        {"Paris.", false, "Pat got it: paris! (1 point)"}};
    const Guess q2[] = {{"eight", false, "Pat got it: 8! (2 points)"}};
    const Guess q3[] = {{"  MARS!! ", false, "Pat got it: mars! (3 points)"}};
    const Guess q4[] = {{"forty-two", false, "Pat got it: 42! (4 points)"}};
    const auto guesses = [&](const auto& list) {
        for (const Guess& g : list) {
            drain(60000); // past the reply policy's spacing (the question's time is the clock's too)
            engine->inputs.clear();
            port.queued.clear();
            talks("Pat", g.text);
            EXPECT_EQ(engine->inputs.contains(g.text), g.engineAsked) << g.text;
            const QStringList said = port.linesOf("script:trivia");
            EXPECT_EQ(said.value(0), QString::fromUtf8(g.said)) << g.text;
        }
    };
    const auto ask = [&](const char* question) {
        port.queued.clear();
        clock.advance(5000);
        EXPECT_TRUE(port.linesOf("script:trivia").contains(QString::fromUtf8(question))) << question;
    };
    guesses(before);
    op("trivia start");
    EXPECT_TRUE(port.linesOf("script:trivia").contains("Question 1: What is the capital of France?"));
    guesses(q1);
    ask("Question 2: How many legs has a spider?");
    guesses(q2);
    ask("Question 3: Which planet is known as the red planet?");
    guesses(q3);
    ask("Question 4: What is 7 times 6?");
    guesses(q4);
}

} // namespace
} // namespace talvoro::scripts::testing
