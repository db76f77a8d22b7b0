// What a handler's `ev` is to a script: every field there on first read and
// still there long after the handler, read and written as a table would be,
// each script with its own copy.
#include "scriptfixture.h"

namespace talvoro::scripts::testing {
namespace {

TEST_F(ScriptTest, AKeptEventKeepsEveryFieldInTheOrderPairsGives) {
    addUser("kara", 30);
    write("keep", R"(
local kept = {}
on("talk", function(ev)
  kept[#kept + 1] = ev
  if ev.text ~= "show" then return end
  collectgarbage("collect")
  local first = kept[1]
  local fields = {}
  for k, v in pairs(first) do fields[#fields + 1] = k .. "=" .. tostring(v) end
  log(table.concat(fields, " "))
  log(first.name, first.text, first.rank, first.text == kept[1].text, rawequal(first.text, first.text))
end))");
    startHost();
    chat(ChatEventKind::Talk, "Kara", "hello", 0x10);
    talks("Bob", "in between");
    talks("Bob", "show");
    EXPECT_EQ(notesWith("keep: name=Kara account=kara text=hello channel=Keep rank=30 flags=16 ping=0"), 1)
        << notesText().toStdString();
    EXPECT_EQ(notesWith("keep: Kara hello 30 true true"), 1) << notesText().toStdString();
}

TEST_F(ScriptTest, AnEventReadsAndWritesAsATable) {
    write("rw", R"(
on("talk", function(ev)
  ev.text = ev.text .. "!"     -- a field of the event, written
  ev.name = nil                -- ... and one taken away
  ev.mine = 1                  -- a key of the script's own
  table.insert(ev, "a")
  ev[#ev + 1] = "b"
  local keys = {}
  for k in pairs(ev) do keys[#keys + 1] = tostring(k) end
  table.sort(keys)
  local list = {}
  for i, v in ipairs(ev) do list[i] = v end
  log(ev.text, tostring(ev.name), ev.mine, #ev, table.concat(list, ","), table.concat(keys, ","))
  log(type(ev), getmetatable(ev), (tostring(ev):gsub("0x%x+", "ADDR")), tostring(ev.nothing), tostring(ev[7]))
  log(pcall(function() ev[nil] = 1 end))
  log(pcall(rawget, ev, "text"))
  log(pcall(setmetatable, ev, {}))
end))");
    startHost();
    talks("Pat", "hi");
    const QString all = notesText();
    EXPECT_EQ(notesWith("rw: hi! nil 1 2 a,b 1,2,account,channel,flags,mine,ping,rank,text"), 1) << all.toStdString();
    EXPECT_EQ(notesWith("rw: userdata event event: ADDR nil nil"), 1) << all.toStdString();
    EXPECT_EQ(notesWith("rw: false table index is nil"), 1) << all.toStdString(); // as a table says
    EXPECT_EQ(notesWith("(table expected, got event)"), 2) << all.toStdString(); // rawget, setmetatable
}

TEST_F(ScriptTest, EachScriptHasItsOwnEvent) {
    write("a", R"(on("talk", function(ev) ev.text = "changed by a" ev.extra = true end))");
    write("b", R"(on("talk", function(ev) log(ev.text, tostring(ev.extra)) end))");
    startHost();
    talks("Pat", "as said");
    EXPECT_EQ(notesWith("b: as said nil"), 1) << notesText().toStdString();
}

} // namespace
} // namespace talvoro::scripts::testing
