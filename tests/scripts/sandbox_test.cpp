// Hostile scripts: each gets its handler stopped or its call refused with a
// console line naming it, and the robot and a well-behaved script beside it
// go on answering.
#include "scriptfixture.h"

#include <QRegularExpression>

namespace talvoro::scripts::testing {
namespace {

struct Hostile {
    const char* what;
    const char* code;
    const char* trigger; // "talk" or "timer"
    const char* line;    // a regular expression one console line matches
};

const Hostile kHostile[] = {
    {"endless loop in an event", R"(on("talk", function() while true do end end))", "talk",
     R"(bad: the 'talk' call passed its instruction budget of 200000 and was stopped)"},
    {"endless loop in a timer", R"(after(1, function() while true do end end))", "timer",
     R"(bad: the 'after' call passed its instruction budget)"},
    {"loop that catches its own stop", R"(on("talk", function() while true do pcall(function() while true do end end) end end))",
     "talk", R"(bad: the 'talk' call passed its instruction budget)"},
    {"loop inside a coroutine", R"(on("talk", function() local co = coroutine.create(function() while true do end end)
       while true do coroutine.resume(co) end end))", "talk", R"(bad: the 'talk' call passed its instruction budget)"},
    {"memory bomb", R"(on("talk", function() local t = {} for i = 1, 1e8 do t[i] = {} end end))", "talk",
     R"(bad: the 'talk' call passed its memory limit of 1024 KiB)"},
    {"string.rep bomb", R"(on("talk", function() local s = string.rep("x", 1e9) end))", "talk",
     R"(bad: the 'talk' call passed its memory limit)"},
    {"concatenation bomb", R"(on("talk", function() local s = "x" while true do s = s .. s end end))", "talk",
     R"(bad: the 'talk' call passed its memory limit)"},
    {"deep recursion", R"(local function f(n) return 1 + f(n + 1) end on("talk", function() f(1) end))", "talk",
     R"(bad(: the 'talk' call passed its (memory limit|instruction budget)|\.lua:\d+: stack overflow))"},
    {"io", R"(on("talk", function() io.open("/etc/passwd") end))", "talk", R"(bad\.lua:1: .*global 'io')"},
    {"os.execute", R"(on("talk", function() os.execute("true") end))", "talk", R"(bad\.lua:1: .*field 'execute')"},
    {"os.remove", R"(on("talk", function() os.remove("x") end))", "talk", R"(bad\.lua:1: .*field 'remove')"},
    {"os.rename", R"(on("talk", function() os.rename("x", "y") end))", "talk", R"(bad\.lua:1: .*field 'rename')"},
    {"os.getenv", R"(on("talk", function() os.getenv("HOME") end))", "talk", R"(bad\.lua:1: .*field 'getenv')"},
    {"os.exit", R"(on("talk", function() os.exit(1) end))", "talk", R"(bad\.lua:1: .*field 'exit')"},
    {"dofile", R"(on("talk", function() dofile("/etc/passwd") end))", "talk", R"(bad\.lua:1: .*global 'dofile')"},
    {"loadfile", R"(on("talk", function() loadfile("/etc/passwd") end))", "talk", R"(bad\.lua:1: .*global 'loadfile')"},
    {"package", R"(on("talk", function() package.loadlib("libc.so.6", "system") end))", "talk",
     R"(bad\.lua:1: .*global 'package')"},
    {"debug", R"(on("talk", function() debug.sethook() end))", "talk", R"(bad\.lua:1: .*global 'debug')"},
    {"stopping the collector", R"(on("talk", function() collectgarbage("stop") end))", "talk",
     R"(bad\.lua:1: collectgarbage: option 'stop' is not allowed)"},
    {"load of bytecode", R"(on("talk", function() assert(load(string.char(27) .. "LuaT\0")) end))", "talk",
     R"(bad\.lua:1: .*binary chunk)"},
    {"string.dump", R"(on("talk", function() string.dump(print) end))", "talk", R"(bad\.lua:1: .*field 'dump')"},
    {"require of a C module", R"(on("talk", function() require("socket.core") end))", "talk",
     R"(bad\.lua:1: require: 'socket\.core' is not another script of this folder)"},
    {"require of ../x", R"(on("talk", function() require("../x") end))", "talk",
     R"(bad\.lua:1: require: '\.\./x' is not another script of this folder)"},
    {"raw moderation line", R"(on("talk", function() local ok, why = send("/ban boss") error(why) end))", "talk",
     R"(bad\.lua:1: send: /ban is not for scripts)"},
    {"kick the master", R"(on("talk", function() local ok, why = kick("boss", "x") error(tostring(ok) .. ": " .. why) end))",
     "talk", R"(bad\.lua:1: false: boss is the master)"},
    {"kick a safe user", R"(on("talk", function() local ok, why = kick("keeper1", "x") error(tostring(ok) .. ": " .. why) end))",
     "talk", R"(bad\.lua:1: false: keeper1 is safe)"},
    {"ban a ranked user", R"(on("talk", function() local ok, why = ban("friend", "x") error(tostring(ok) .. ": " .. why) end))",
     "talk", R"(bad\.lua:1: false: friend has rank 5, at or above the protected rank 1)"},
    {"say 10,000 lines", R"(on("talk", function() for i = 1, 10000 do say("spam " .. i) end end))", "talk",
     R"(bad: lines refused past its share of the queue \(20 lines\))"},
    {"finalizer", R"(on("talk", function() setmetatable({}, {__gc = function() while true do end end}) end))", "talk",
     R"(bad\.lua:1: setmetatable: finalizers \(__gc\) are not allowed)"},
    {"endless reads of the event", R"(on("talk", function(ev) while true do for k, v in pairs(ev) do local t = ev.text end end end))",
     "talk", R"(bad: the 'talk' call passed its instruction budget of 200000)"},
    {"endless writes into the event", R"(on("talk", function(ev) for i = 1, 1e8 do ev[i] = {} end end))", "talk",
     R"(bad: the 'talk' call passed its memory limit of 1024 KiB)"},
    {"error object that is a table", R"(on("talk", function() error({}) end))", "talk",
     R"(\(error object is a table value\) \(in 'talk' of bad\))"},
};

class HostileScript : public ScriptTest, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileScript, GivesItsLineAndTheRobotGoesOn) {
    const Hostile& h = GetParam();
    write("bad", h.code, "[Script]\nMemory=1\nInstructions=200000\n");
    write("good", kGood);
    addUser("keeper1", 0, "S");
    addUser("friend", 5);
    chat(ChatEventKind::Join, "keeper1", "RATS");
    chat(ChatEventKind::Join, "friend", "RATS");
    chat(ChatEventKind::Join, "boss", "RATS");
    startHost();
    ASSERT_EQ(info("bad").state, "loaded") << notesText().toStdString();
    const qsizetype from = port.notes.size();

    if (QLatin1String(h.trigger) == QLatin1String("timer"))
        clock.advance(1000);
    else
        talks("someone", "hello");

    EXPECT_EQ(notesMatching(QRegularExpression(QString::fromUtf8(h.line)), from), 1)
        << h.what << "\n" << notesText().toStdString();
    expectGoodStillAnswers(h.what);
    EXPECT_TRUE(port.queuedBy("script:bad") <= 20);
    // Nothing reached the server for the master or the safe user.
    for (const QByteArray& s : sent())
        EXPECT_FALSE(s.startsWith("/kick") || s.startsWith("/ban")) << s.constData();
}

INSTANTIATE_TEST_SUITE_P(Table, HostileScript, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& p) {
                             QString n = QString::fromUtf8(p.param.what);
                             n.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
                             return n.toStdString();
                         });

TEST_F(ScriptTest, ErrorInEveryKindOfHandlerIsOneLineWithFileAndLine) {
    const char* const kinds[] = {"load",  "connect", "disconnect",   "channel", "user", "join",  "leave",
                                 "talk",  "emote",   "whisper",      "whisper_sent", "flags", "info", "error",
                                 "typed", "unload",  "bridge",       "clan_member",  "friend"};
    QByteArray code;
    for (const char* k : kinds)
        code += QByteArray("on(\"") + k + "\", function(ev) error(\"boom " + k + "\") end)\n";
    write("bad", code);
    write("good", kGood);
    startHost();
    for (RobotObserver* o : port.observers) {
        o->loggedOn();
        o->typedLine("hello");
    }
    chat(ChatEventKind::Channel, "Zorva", "Keep");
    chat(ChatEventKind::ShowUser, "a", "RATS");
    chat(ChatEventKind::Join, "b", "RATS");
    chat(ChatEventKind::Leave, "b", "");
    talks("a", "hi");
    chat(ChatEventKind::Emote, "a", "waves");
    chat(ChatEventKind::Whisper, "a", "psst");
    chat(ChatEventKind::WhisperSent, "a", "psst back");
    chat(ChatEventKind::UserFlags, "a", "");
    chat(ChatEventKind::Info, "", "info line");
    chat(ChatEventKind::Error, "", "error line");
    tell([](RobotObserver& o) { o.bridgeLine({"irc", "nick", "hi", false}); });
    tell([](RobotObserver& o) { o.clanMember({"Bo", "online", ClanRank::Grunt}); });
    tell([](RobotObserver& o) { o.friendChanged({"Mira", true, "", ""}); });
    for (RobotObserver* o : port.observers)
        o->disconnected();
    EXPECT_EQ(host->reload("bad"), "reloaded bad");

    for (const char* k : kinds) {
        const QRegularExpression line(QStringLiteral(R"(^\[SCRIPT\] bad\.lua:\d+: boom %1 \(in '%1' of bad\)$)").arg(k));
        // "load" ran twice: at the start and at the reload.
        EXPECT_EQ(notesMatching(line, 0), QLatin1String(k) == QLatin1String("load") ? 2 : 1) << k << "\n" << notesText().toStdString();
    }
    talks("a", "ping");
    EXPECT_TRUE(port.linesOf("script:good").contains("pong a"));
    EXPECT_EQ(info("bad").state, "loaded");
    EXPECT_EQ(info("bad").lastError.contains("boom"), true);
}

TEST_F(ScriptTest, ThreeStrikesInARowDisableUntilReloaded) {
    write("bad", R"(
n = 0
on("talk", function(ev)
  n = n + 1
  if ev.text == "fine" then return end
  while true do end
end))",
          "[Script]\nInstructions=100000\n");
    write("good", kGood);
    startHost();
    talks("a", "x");
    talks("a", "fine"); // a good call in between: the count starts again
    talks("a", "x");
    talks("a", "x");
    EXPECT_EQ(info("bad").state, "loaded");
    talks("a", "x");
    EXPECT_EQ(info("bad").state, "disabled");
    EXPECT_TRUE(info("bad").why.contains("three strikes")) << info("bad").why.toStdString();
    EXPECT_EQ(notesWith("bad: disabled until reloaded"), 1);
    talks("a", "x"); // no more calls, no more lines
    EXPECT_EQ(notesWith("(strike "), 4);
    talks("a", "ping");
    EXPECT_TRUE(port.linesOf("script:good").contains("pong a"));

    EXPECT_EQ(host->reload("bad"), "reloaded bad");
    EXPECT_EQ(info("bad").state, "loaded");
}

TEST_F(ScriptTest, StrikeInATimerDisablesAfterTheTimerReturns) {
    write("bad", R"(every(1, function() while true do end end))", "[Script]\nInstructions=100000\n");
    startHost();
    clock.advance(3000);
    clock.turn();
    EXPECT_EQ(info("bad").state, "disabled");
    EXPECT_EQ(notesWith("(strike "), 3);
    clock.advance(5000);
    EXPECT_EQ(notesWith("(strike "), 3); // its timer went with it
}

TEST_F(ScriptTest, ASuspendedCoroutineDoesNotOutliveTheScript) {
    write("co", R"(
co = coroutine.create(function() coroutine.yield() while true do end end)
coroutine.resume(co)
on("talk", function() say("still here") end)
)");
    startHost();
    talks("a", "x");
    EXPECT_EQ(port.linesOf("script:co"), QStringList{"still here"});
    EXPECT_EQ(host->reload("co"), "reloaded co");
    EXPECT_EQ(host->disable("co"), "disabled co");
}

TEST_F(ScriptTest, ASyntaxErrorFailsOnlyThatScript) {
    write("broken", "on(\"talk\", function() say('x') end\n");
    write("good", kGood);
    startHost();
    EXPECT_EQ(info("broken").state, "failed");
    EXPECT_TRUE(info("broken").why.startsWith("broken.lua:")) << info("broken").why.toStdString();
    EXPECT_EQ(info("good").state, "loaded");
}

} // namespace
} // namespace talvoro::scripts::testing
