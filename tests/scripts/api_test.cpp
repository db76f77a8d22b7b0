// The scripts' API against the real keeper and Keeper.db: lines through the
// queue, commands in the keeper's table, timers and what reload drops, the
// per-script data, require and settings.
#include "consolescripts.h"
#include "scriptfixture.h"
#include "waitfor.h"

#include <QCoreApplication>

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, LinesGoThroughTheQueueAsTheScripts) {
    write("lines", R"(
on("talk", function(ev)
  assert(say("one\ntwo"))
  assert(whisper(ev.name, "psst"))
  assert(emote("waves"))
  assert(send("/join Elsewhere"))
  local ok, why = say("/ban boss") log(why)
  ok, why = whisper("two words", "x") log(why)
  ok, why = send("hello") log(why)
end))");
    startHost();
    talks("Kara", "hi");
    EXPECT_EQ(port.linesOf("script:lines"),
              (QStringList{"one", "two", "/w Kara psst", "/me waves", "/join Elsewhere"}));
    EXPECT_EQ(notesWith("lines: say: a line starting with '/' is a command"), 1);
    EXPECT_EQ(notesWith("lines: whisper: no such name"), 1);
    EXPECT_EQ(notesWith("lines: send: a command line starts with '/'"), 1);
}

TEST_F(ScriptTest, EventsCarryTheDecodedNameTextAndRank) {
    addUser("kara", 30);
    write("ev", R"(
on("talk", function(ev)
  log(string.format("%s|%s|%s|%s|%d|%d", ev.name, ev.account, ev.text, ev.channel, ev.rank, ev.flags))
end))");
    startHost();
    chat(ChatEventKind::Talk, "Kara", "h\xC3\xA9llo", 0x10);
    EXPECT_EQ(notesWith(QString::fromUtf8("ev: Kara|kara|h\xC3\xA9llo|Keep|30|16")), 1) << notesText().toStdString();

    // A Diablo II name: the rank is the account's, found by the server's grammar.
    ChatEvent d2;
    d2.id = uint32_t(ChatEventKind::Talk);
    d2.name = parseServerName("Amazon*Kara", "VD2D", WireEncoding::Auto);
    d2.text = QStringLiteral("hi");
    for (RobotObserver* o : port.observers)
        o->chatEvent(d2);
    EXPECT_EQ(notesWith(QString::fromUtf8("ev: Amazon*Kara|kara|hi|Keep|30|0")), 1) << notesText().toStdString();
}

TEST_F(ScriptTest, ModerationFollowsTheKeepersRulesAndNamesTheScript) {
    addUser("friend", 5);
    write("mod", R"(
on("talk", function(ev)
  local ok, why = kick(ev.text, "bye")
  log(tostring(ok) .. " " .. tostring(why))
end))");
    startHost();
    chat(ChatEventKind::Join, "pest", "RATS");
    chat(ChatEventKind::Join, "friend", "RATS");
    talks("someone", "pest");
    talks("someone", "friend");
    talks("someone", "Zorva");
    talks("someone", "nobody");
    EXPECT_EQ(notesWith("mod: true nil"), 1);
    EXPECT_EQ(notesWith("mod: false friend has rank 5, at or above the protected rank 1"), 1);
    EXPECT_EQ(notesWith("mod: false That would include me."), 1);
    EXPECT_EQ(notesWith("mod: false nobody is not here"), 1);
    drain();
    EXPECT_TRUE(sent().contains("/kick pest bye")) << sent().join('|').constData();
    EXPECT_EQ(auditTrail().first().actor, "script:mod");
}

TEST_F(ScriptTest, CommandsJoinTheKeepersTableAndGoWithTheScript) {
    write("dice", R"(
command("roll", {rank = 0, help = "roll N: a number from 1 to N"}, function(ev, args)
  return ev.name .. " rolls " .. (tonumber(args[1]) or 6) .. " via " .. ev.via .. (ev.operator and ", the operator" or "")
end)
command("secret", {rank = 50}, function(ev, args) return "rank " .. ev.rank end)
local ok, why = pcall(command, "kick", {}, function() end) log(why)
)");
    write("zdice", R"(local ok, why = pcall(command, "roll", {}, function() end) log(why))");
    startHost();
    EXPECT_EQ(notesWith("dice: command: 'kick' is a built-in command"), 1) << notesText().toStdString();
    EXPECT_EQ(notesWith("zdice: command: 'roll' is already a command of script:dice"), 1);

    addUser("kara", 10);
    talks("Pat", "!roll 20"); // rank 0: open to everyone
    whispers("Kara", "!secret");
    op("roll 4");
    op("help");
    op("help roll");
    drain();
    EXPECT_TRUE(sent().contains("Pat rolls 20 via talk")) << sent().join('|').constData();
    EXPECT_TRUE(sent().contains("/w Kara secret needs rank 50; yours is 10."));
    const QStringList keeper = keeperLines();
    // The console's caller is named as the robot's account and marked as the operator.
    EXPECT_TRUE(keeper.contains("Zorva rolls 4 via console, the operator")) << keeper.join('|').toStdString();
    ASSERT_EQ(keeper.filter("Commands: ").size(), 1);
    EXPECT_TRUE(keeper.filter("Commands: ").first().contains("roll, secret"));
    EXPECT_TRUE(keeper.contains("roll (rank 0, script:dice): roll N: a number from 1 to N"));

    EXPECT_EQ(host->disable("dice"), "disabled dice");
    op("roll 4");
    EXPECT_EQ(keeperLines().filter("rolls").size(), 1); // gone with the script
}

TEST_F(ScriptTest, ReloadDropsTheOldTimersAndKeepsTheChannel) {
    write("tick", R"(
every(1, function() say("tick") end)
local h = after(1, function() say("never") end)
h:cancel()
on("unload", function() log("bye") end)
)");
    startHost();
    clock.advance(3000);
    EXPECT_EQ(port.linesOf("script:tick").size(), 3);
    EXPECT_EQ(host->reload("tick"), "reloaded tick");
    EXPECT_EQ(notesWith("tick: bye"), 1);
    port.queued.clear();
    clock.advance(2000);
    EXPECT_EQ(port.linesOf("script:tick"), (QStringList{"tick", "tick"})); // one timer, not two
    EXPECT_TRUE(port.linesOf("script:tick").filter("never").isEmpty());
    for (const QByteArray& s : sent())
        EXPECT_FALSE(s.startsWith("/join") || s.startsWith("/rejoin"));

    bool refused = false;
    write("fast", R"(local ok = pcall(every, 0.5, function() end) log(tostring(ok)))");
    EXPECT_EQ(host->reload("fast"), "reloaded fast");
    refused = notesWith("fast: false") == 1;
    EXPECT_TRUE(refused);
}

TEST_F(ScriptTest, DataKeepsTypesAcrossReloadsWithinLimits) {
    write("store", R"(
on("typed", function(ev)
  if ev.text == "set" then
    data.set("s", "h\xC3\xA9") data.set("i", 42) data.set("f", 1.5) data.set("b", false)
    data.set("gone", 1) data.set("gone", nil)
  elseif ev.text == "get" then
    log(string.format("%s %s %s %s %s %s", data.get("s"), math.type(data.get("i")), data.get("f"),
        tostring(data.get("b")), tostring(data.get("gone")), table.concat(data.keys(), ",")))
  elseif ev.text == "big" then
    data.set("big", string.rep("x", 5000))
  elseif ev.text == "table" then
    data.set("t", {})
  end
end))");
    startHost();
    const auto typed = [&](const QString& line) {
        for (RobotObserver* o : port.observers)
            o->typedLine(line);
    };
    typed("set");
    EXPECT_EQ(host->reload("store"), "reloaded store");
    typed("get");
    EXPECT_EQ(notesWith(QString::fromUtf8("store: h\xC3\xA9 integer 1.5 false nil b,f,i,s")), 1) << notesText().toStdString();
    typed("big");
    typed("table");
    EXPECT_EQ(notesWith("data.set: a value is at most 4096 bytes"), 1);
    EXPECT_EQ(notesWith("data.set: a value is a string, number, boolean or nil, not a table"), 1);
}

TEST_F(ScriptTest, RequireAndSettingsStayInTheFolder) {
    write("helper", R"(return { twice = function(x) return 2 * x end })");
    write("main", R"(
local h = require("helper")
log(h.twice(21), setting("greeting", "hi"), setting("count", 3) + 1, tostring(setting("loud", false)),
    setting("missing", "default"))
)",
          "[Settings]\ngreeting=welcome\ncount=9\nloud=yes\n");
    QFile outside(home.path() + "/x.lua");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("return 1");
    outside.close();
    ASSERT_TRUE(QFile::link(home.path() + "/x.lua", home.path() + "/scripts/link.lua"));
    write("sneaky", R"(log(pcall(require, "link")))");
    startHost();
    EXPECT_EQ(notesWith("main: 42 welcome 10 true default"), 1) << notesText().toStdString();
    EXPECT_EQ(notesWith("sneaky: false require: no link.lua in this folder"), 1) << notesText().toStdString();
}

TEST_F(ScriptTest, OperatorDisableSticksInTheIniAndEnableLoads) {
    write("a", R"(on("talk", function() say("a") end))");
    startHost();
    EXPECT_EQ(host->disable("a"), "disabled a");
    host.reset();
    startHost();
    EXPECT_EQ(info("a").state, "disabled");
    talks("x", "y");
    EXPECT_TRUE(port.linesOf("script:a").isEmpty());
    EXPECT_EQ(host->enable("a"), "enabled a");
    talks("x", "y");
    EXPECT_EQ(port.linesOf("script:a"), QStringList{"a"});
    EXPECT_EQ(host->reload("nope"), "no script nope");
    op("scripts");
    EXPECT_TRUE(keeperLines().filter("a: loaded, 1 events").size() == 1) << keeperLines().join('|').toStdString();
}

} // namespace
} // namespace talvoro::scripts::testing

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, TheTerminalListsAndOperatesThroughThePort) {
    write("a", R"(on("talk", function() error("oops") end))");
    startHost();
    talks("x", "y");
    EXPECT_EQ(consoleScripts(port.scripts(), true, ""),
              QStringList{"a: loaded, 1 events, last error: a.lua:1: oops"});
    EXPECT_EQ(consoleScripts(port.scripts(), false, "disable a"), QStringList{"disabled a"});
    EXPECT_EQ(consoleScripts(port.scripts(), true, ""), QStringList{"a: disabled (disabled by the operator), 1 events, last error: a.lua:1: oops"});
    EXPECT_EQ(consoleScripts(port.scripts(), false, "reload a"), QStringList{"a not loaded: Enabled=False in a.ini"});
    EXPECT_EQ(consoleScripts(port.scripts(), false, "enable a"), QStringList{"enabled a"});
    EXPECT_TRUE(consoleScripts(port.scripts(), false, "frobnicate").first().startsWith("use :script reload"));
    EXPECT_TRUE(consoleScripts(nullptr, true, "").first().startsWith("scripts are off"));
}

} // namespace
} // namespace talvoro::scripts::testing

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, WatchReloadsAChangedFileAndLoadsANewOne) {
    write("w", R"(on("talk", function() say("old") end))");
    ScriptsConfig config;
    config.watch = true;
    startHost(config);
    // The kernel's change reports come when they come: wait for both reloads.
    const auto settle = [&] {
        EXPECT_TRUE(talvoro::testing::waitFor(
            [&] {
                clock.advance(100);
                return notesWith("w: reloaded: the file changed") == 1 && info("fresh").state == "loaded";
            },
            10000))
            << notesText().toStdString();
    };
    {
        // An older time, so the edit below always changes it (setFileTime needs the file open).
        QFile old(home.path() + "/scripts/w.lua");
        ASSERT_TRUE(old.open(QIODevice::ReadWrite));
        ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    host->reload("w"); // remembers the older time
    write("w", R"(on("talk", function() say("new") end))");
    write("fresh", R"(on("talk", function() say("fresh") end))");
    settle();
    talks("a", "x");
    EXPECT_EQ(port.linesOf("script:w"), QStringList{"new"}) << notesText().toStdString();
    EXPECT_EQ(port.linesOf("script:fresh"), QStringList{"fresh"});
    EXPECT_EQ(notesWith("w: reloaded: the file changed"), 1);
}

} // namespace
} // namespace talvoro::scripts::testing
