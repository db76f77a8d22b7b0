// The budgeted pattern functions: the same results and errors as Lua 5.4's
// own string library on the same inputs, and pathological patterns stopped
// by the budget with the robot and the script beside them still answering.
#include "luapattern.h"
#include "scriptfixture.h"

#include <QRegularExpression>

#include <lua.hpp>

namespace talvoro::scripts::testing {
namespace {

// Both states run this; `run` gives one line for any outcome.
constexpr char kPrelude[] = R"(
function show(...)
  local t = table.pack(...)
  local out = {}
  for i = 1, t.n do out[i] = type(t[i]) .. " " .. string.format("%q", t[i]) end
  return table.concat(out, ", ")
end
function run(f)
  local r = table.pack(pcall(f))
  if r[1] then return "ok: " .. show(table.unpack(r, 2, r.n)) end
  return "error: " .. tostring(r[2])
end
function each(s, p, init)
  local out = {}
  local it = string.gmatch(s, p, init)
  for _ = 1, 1000 do
    local r = table.pack(it())
    if r[1] == nil then break end
    out[#out + 1] = show(table.unpack(r, 1, r.n))
  end
  return table.concat(out, " | ")
end
)";

lua_State* openState(bool ours) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (ours) {
        lua_getglobal(L, "string");
        luapattern::install(L, -1, [](lua_State*, long) { return true; });
        lua_pop(L, 1);
    }
    if (luaL_dostring(L, kPrelude) != LUA_OK)
        ADD_FAILURE() << lua_tostring(L, -1);
    return L;
}

std::string evaluate(lua_State* L, const std::string& chunk) {
    lua_settop(L, 0);
    if (luaL_dostring(L, chunk.c_str()) != LUA_OK)
        return std::string("chunk failed: ") + lua_tostring(L, -1);
    size_t n = 0;
    const char* p = lua_tolstring(L, -1, &n);
    return p ? std::string(p, n) : std::string("(no result)");
}

class Patterns : public ::testing::Test {
  protected:
    void SetUp() override {
        ref = openState(false);
        ours = openState(true);
    }
    void TearDown() override {
        lua_close(ref);
        lua_close(ours);
    }
    // The expression's outcome in both states; empty when they agree.
    std::string differs(const std::string& expr) {
        const std::string chunk = "return run(function() return " + expr + " end)";
        const std::string a = evaluate(ref, chunk);
        const std::string b = evaluate(ours, chunk);
        return a == b ? std::string() : expr + "\n  Lua:  " + a + "\n  ours: " + b;
    }
    lua_State* ref = nullptr;
    lua_State* ours = nullptr;
};

// Each expression runs in both states; results and error messages must match.
const char* const kCases[] = {
    // classes and their complements, escapes, '.'
    R"x(string.find("Hello, World 42!\t~", "%a+"))x",
    R"x(string.match("ab\1\127 cd", "%c+"))x",
    R"x(string.match("x 0123 y", "%d+"))x",
    R"x(string.match("  vis ible ", "%g+"))x",
    R"x(string.match("ABCdefGHI", "%l+"))x",
    R"x(string.match("ab,.;:!?cd", "%p+"))x",
    R"x(string.match("a \t\n\v\f\rb", "%s+"))x",
    R"x(string.match("abcDEFghi", "%u+"))x",
    R"x(string.match("--ab_12cd--", "%w+"))x",
    R"x(string.match("zz0fA9gq", "%x+"))x",
    R"x(string.match("abc123 ,.", "%A+"), string.match("abc123", "%D+"), string.match("a b", "%S+%s%S"))x",
    R"x(string.match("abc", "%L"), string.match("ABC1", "%U"), string.match("ab!", "%W"), string.match("af0g", "%X"))x",
    R"x(string.match("x\0y\0z", "%z"), string.match("x\0y", "%Z+"), string.match("a.b%c", "%.b%%"))x",
    R"x(string.find("a+b", "+", 1), string.find("a+b", "%+"), string.match("f(x)", "%((%a)%)"))x",
    R"x(string.match("\200\255abc", "..."), string.match("é", "^.$"), string.match("", "."))x",
    // sets
    R"x(string.match("xyz abc", "[a-c]+"), string.match("a-b", "[a%-]+"), string.match("]]x", "[]]+"))x",
    R"x(string.match("abc123", "[^%d]+"), string.match("^^a", "[%^]+"), string.match("a^b", "[b^]"))x",
    R"x(string.match("x-y", "[x-]+"), string.match("09az", "[%d%l]+"), string.match("a]b", "[^]]+"))x",
    R"x(string.match("AZaz", "[Z-A]"), string.match("a%b", "[%%]"), string.match("\0\1", "[\0-\1]+"))x",
    // repetition
    R"x(string.find("aaab", "a*"), string.find("aaab", "a+b"), string.find("b", "a+"))x",
    R"x(string.match("<a><b>", "<(.-)>"), string.match("<a><b>", "<(.*)>"), string.match("color colour", "colou?r"))x",
    R"x(string.match("aaa", "a-$"), string.match("aaa", "^a-"), string.match("abc", "a?b?c?d?"))x",
    R"x(string.find("xaaay", "a-y"), string.find("xyz", "q*"), string.find("", "a*"))x",
    // anchors
    R"x(string.find("abc", "^b"), string.find("abc", "^a"), string.find("abc", "c$"), string.find("a$c", "$c"))x",
    R"x(string.match("a$", "a$$"), string.match("^x", "^^x"), string.find("abc", "^"), string.find("abc", "$"))x",
    R"x(string.gsub("hello", "^h", "H"), string.gsub("hello", "o$", "O"), string.gsub("aaa", "^a", "b"))x",
    // captures
    R"x(string.match("key = value", "(%w+)%s*=%s*(%w+)"))x",
    R"x(string.find("key = value", "(%w+)%s*=%s*(%w+)"))x",
    R"x(string.match("hello", "()ll()"), string.find("hello", "()l"), string.match("", "()"))x",
    R"x(string.match("abc", "((a)(b)(c))"), string.match("abc", "(a(b(c)))"))x",
    R"x(string.match("abc", "()"), string.match("abc", "(a)()"), string.match("abcabc", "(abc)%1"))x",
    R"x(string.match("xaax", "(a*)%1"), string.match("'hi' \"there\"", "([\"'])(.-)%1"))x",
    R"x(string.match("aa", "(a)%1%1"), string.match("ab", "()%1"), string.match("aa", "((a)%2)"))x",
    // %b and %f
    R"x(string.match("f(a(b)c)d", "%b()"), string.find("x[[y]]", "%b[]"), string.match("((", "%b()"))x",
    R"x(string.match("\"q\"", "%b\"\""), string.gsub("a(b)c(d(e))", "%b()", "X"))x",
    R"x(string.find("THE (quick) fox", "%f[%a]%a+"), string.gsub("THE (quick) fox", "%f[%w]%w+", "#"))x",
    R"x(string.find("abc", "%f[%z]"), string.find("abc", "%f[%Z]"), string.match("hi", "%f[%W].-$"))x",
    R"x(string.gsub("the cat sat", "%f[%a]", "|"), string.gsub("the cat sat", "%f[%A]", "|"))x",
    // init, including negative and past the end
    R"x(string.find("abcabc", "b", 3), string.find("abcabc", "b", -2), string.find("abcabc", "b", -100))x",
    R"x(string.find("abc", "", 4), string.find("abc", "", 5), string.find("abc", "c", 0), string.match("abc", ".", 10))x",
    R"x(string.match("abc", "^b", 2), string.find("abc", "x*", 4), string.find("abc", "x*", -1))x",
    R"x(string.find("a", "a", math.mininteger), string.find("a", "a", math.maxinteger))x",
    // plain find
    R"x(string.find("a.b.c", ".", 1, true), string.find("a.b.c", "b.c", 1, true), string.find("a+b", "a+b"))x",
    R"x(string.find("abc", "", 2, true), string.find("abc", "abcd", 1, true), string.find("a%b", "%b", 1, 1))x",
    R"x(string.find("abab", "ab", -2, true), string.find("x\0y", "\0y"), string.find("x\0y", "\0", 1, false))x",
    R"x(string.find(12345, 34), string.find("abc", "b", "2"), string.find("abc", "b", 1, nil))x",
    R"x(string.find(string.rep("a", 65530) .. "bcdef" .. string.rep("a", 70000), "abcde", 1, true))x",
    R"x(string.find(string.rep("a", 140000) .. "b", string.rep("a", 70000) .. "b", 1000, true))x",
    R"x(string.find(string.rep("ab", 100000), "ba", 131072, true), string.find(string.rep("a", 9), "aaa", -3, true))x",
    // gmatch, its init (5.4) and empty matches
    R"x(each("one two  three", "%a+"))x",
    R"x(each("k1=v1, k2=v2", "(%w+)=(%w+)"))x",
    R"x(each("abc", ""), each("abc", "()"), each("ab", "x*"))x",
    R"x(each("hello world", "%a+", 3), each("hello world", "%a+", -5), each("abc", ".", 10))x",
    R"x(each("^a^a", "^a"), each("aaa", "a-"), each("a,b,,c", "([^,]*)"))x",
    // gsub with strings, tables, functions
    R"x(string.gsub("hello world", "o", "0"), string.gsub("hello world", "o", "0", 1))x",
    R"x(string.gsub("hello world", "(%w+)", "<%1>"), string.gsub("hello", "", "-"))x",
    R"x(string.gsub("abc", "%w", "%0%0"), string.gsub("abc", "(%w)", "%1%%"), string.gsub("x", "x", "%%1"))x",
    R"x(string.gsub("hello world", "(%w+) (%w+)", "%2 %1"), string.gsub("abc", "b()", "%1"))x",
    R"x(string.gsub("abc", "b", "%1"), string.gsub("abc", ".", {a = 1, b = true}), string.gsub("abc", ".", {}))x",
    R"x(string.gsub("$name is $age", "%$(%w+)", {name = "Kara", age = 7}))x",
    R"x(string.gsub("a b c", "%a", function(c) return c:upper() end))x",
    R"x(string.gsub("a b c", "(%a)", function(c) if c == "b" then return false end return c .. c end))x",
    R"x(string.gsub("a=1, b=2", "(%w+)=(%w+)", function(k, v) return v .. k end))x",
    R"x(string.gsub("abc", "()", function(p) return p end), string.gsub("abc", "", 7))x",
    R"x(string.gsub("abc", "b", 1.5), string.gsub("abc", "b", "x", 0), string.gsub("abc", "b", "x", -1))x",
    R"x(string.gsub("aaa", "a", "b", 2.0), string.gsub("", "", "x"), string.gsub("abc", "x*", "-"))x",
    // errors in patterns
    R"x(string.find("abc", "%"))x",
    R"x(string.find("abc", "[a"))x",
    R"x(string.find("abc", "[a%"))x",
    R"x(string.find("abc", "[]"))x",
    R"x(string.find("abc", "[^]"))x",
    R"x(string.find("abc", "%f"))x",
    R"x(string.find("abc", "%fa"))x",
    R"x(string.find("abc", "%b"))x",
    R"x(string.find("abc", "%ba"))x",
    R"x(string.find("abc", "%1"))x",
    R"x(string.find("abc", "(a)%2"))x",
    R"x(string.find("abc", "(a%1)"))x",
    R"x(string.find("abc", "%0"))x",
    R"x(string.find("abc", "a)"))x",
    R"x(string.find("abc", "(a"))x",
    R"x(string.match("abc", "(a"))x",
    R"x(string.gsub("abc", "(a", "x"))x",
    R"x(string.match("abc", "(()"))x",
    R"x(string.find(string.rep("a", 40), string.rep("(a)", 33)))x",
    R"x(string.find(string.rep("a", 40), string.rep("(a)", 32)))x",
    R"x(string.find(string.rep("a", 300), string.rep("a?", 250)))x",
    R"x(string.find(string.rep("a", 300), string.rep("a?", 150)))x",
    R"x(string.match("x", string.rep("(", 40)))x",
    R"x(string.find("", "%f"), string.find("abc", "x", 10, "%"))x",
    R"x(string.find("abc", "[a-"))x",
    // errors in replacements and arguments
    R"x(string.gsub("abc", "b", "%"))x",
    R"x(string.gsub("abc", "b", "%x"))x",
    R"x(string.gsub("abc", "b", "%2"))x",
    R"x(string.gsub("abc", "(b)", "%2"))x",
    R"x(string.gsub("abc", "b", {b = {}}))x",
    R"x(string.gsub("abc", "b", function() return {} end))x",
    R"x(string.gsub("abc", "b", function() error("inner") end))x",
    R"x(string.gsub("abc", "b"))x",
    R"x(string.gsub("abc", "b", true))x",
    R"x(string.gsub("abc", "b", "x", "many"))x",
    R"x(string.gsub("abc", "b", nil, "many"))x",
    R"x(string.find(nil, "a"))x",
    R"x(string.find("a", {}))x",
    R"x(string.find("a", "a", "x"))x",
    R"x(string.find("a", "a", 1.5))x",
    R"x(string.match())x",
    R"x(string.gmatch("a"))x",
    R"x(("abc"):find(nil))x",
    R"x(("abc"):gsub("%w", "%9"))x",
};

TEST_F(Patterns, SameResultsAndErrorsAsLua) {
    for (const char* expr : kCases) {
        const std::string diff = differs(expr);
        EXPECT_TRUE(diff.empty()) << diff;
    }
}

// Every pattern on every subject through all four functions.
TEST_F(Patterns, EveryPatternOnEverySubjectAsLua) {
    const char* const subjects[] = {R"x("")x",
                                    R"x("hello world")x",
                                    R"x("  a1 B2, c3! ")x",
                                    R"x("f((a)(b)) [x]")x",
                                    R"x("THE (quick) fox.")x",
                                    R"x("x\0y\0\0z")x",
                                    R"x("aaaa")x",
                                    R"x("\200\201 caf\195\169")x",
                                    R"x("!cmd arg1  arg2")x",
                                    R"x("key=val;k2=v2")x"};
    const char* const patterns[] = {
        R"x("a")x",        R"x(".")x",        R"x("%a+")x",      R"x("%s*")x",     R"x("[%w_]+")x",     R"x("[^%s]+")x",
        R"x("(%a)(%a)")x", R"x("()a()")x",    R"x("a-")x",       R"x("a*")x",      R"x("a?a")x",        R"x("^a+")x",
        R"x("%d$")x",      R"x("%b()")x",     R"x("%f[%w]%w+")x", R"x("%f[%W]")x", R"x("(.)%1")x",      R"x("(%w+)=(%w+)")x",
        R"x("^!(%w+)%s*(.*)$")x", R"x("%s+")x", R"x("[%z]")x",  R"x("[a-c%d]")x", R"x(".-%s")x",       R"x("")x",
        R"x("[%]x]")x",    R"x("%.")x",       R"x("(h)(e)(l)")x", R"x("[^%a%s]")x", R"x("x*$")x",       R"x("%u%l+")x"};
    int compared = 0;
    for (const char* s : subjects)
        for (const char* p : patterns) {
            const std::string sp = std::string(s) + ", " + p;
            for (const std::string& expr :
                 {"string.find(" + sp + ")", "string.find(" + sp + ", 3)", "string.find(" + sp + ", -4, true)",
                  "string.match(" + sp + ")", "string.match(" + sp + ", -3)", "each(" + sp + ")",
                  "each(" + sp + ", 2)", "string.gsub(" + sp + ", \"<%0>\")", "string.gsub(" + sp + ", \"[%1]\", 2)",
                  "string.gsub(" + sp + ", function(...) return select('#', ...) .. (...) end)"}) {
                const std::string diff = differs(expr);
                EXPECT_TRUE(diff.empty()) << diff;
                ++compared;
            }
        }
    EXPECT_EQ(compared, int(std::size(subjects) * std::size(patterns) * 10));
}

// ---- pathological patterns under the budget ----

struct Hostile {
    const char* what;
    const char* work; // a statement; run from a talk handler and from a timer
};

const Hostile kHostile[] = {
    {"stars before a missing b", R"x(string.rep("a", 300000):find(string.rep("a*", 20) .. "b"))x"},
    {"lazy captures before a missing x", R"x(string.rep("a", 20000):match(string.rep("(.-)", 12) .. "x"))x"},
    {"plain find of a long needle", R"x(string.rep("a", 2000000):find(string.rep("a", 1000000) .. "b", 1, true))x"},
    {"long needle without specials", R"x(string.find(string.rep("a", 2000000), string.rep("a", 1000000) .. "b"))x"},
    {"gsub of lazy captures", R"x(string.rep("a", 20000):gsub(string.rep("(.-)", 12) .. "x", "%1"))x"},
    {"gmatch of stars", R"x(for w in string.rep("a", 300000):gmatch(string.rep("a*", 20) .. "b") do end)x"},
    {"balance over an open string", R"x(string.rep("(", 300000):gsub("%b()", ""))x"},
    {"a set scanned at every byte", R"x(string.rep("b", 300000):find("[" .. string.rep("a", 100000) .. "]"))x"},
    {"pcall around a pattern", R"x(while true do pcall(string.find, string.rep("a", 300000), string.rep("a*", 20) .. "b") end)x"},
};

struct HostileCall {
    Hostile h;
    bool timer;
};

void PrintTo(const HostileCall& c, std::ostream* os) { *os << c.h.what << (c.timer ? " in a timer" : " in talk"); }

class HostilePattern : public ScriptTest, public ::testing::WithParamInterface<HostileCall> {};

TEST_P(HostilePattern, IsStoppedByTheBudgetAndTheRobotGoesOn) {
    const HostileCall& c = GetParam();
    const QByteArray work = c.h.work;
    write("bad", c.timer ? "after(1, function() " + work + " end)" : "on(\"talk\", function() " + work + " end)",
          "[Script]\nMemory=8\nInstructions=200000\n");
    write("good", kGood);
    startHost();
    ASSERT_EQ(info("bad").state, "loaded") << notesText().toStdString();
    const qsizetype from = port.notes.size();

    if (c.timer)
        clock.advance(1000);
    else
        talks("someone", "hello");

    const QRegularExpression line(QStringLiteral("bad: the '%1' call passed its instruction budget of 200000 and was "
                                                 "stopped \\(strike 1 of 3\\)")
                                      .arg(c.timer ? "after" : "talk"));
    EXPECT_EQ(notesMatching(line, from), 1) << c.h.what << "\n" << notesText().toStdString();
    expectGoodStillAnswers(c.h.what);
}

std::vector<HostileCall> hostileCalls() {
    std::vector<HostileCall> out;
    for (const Hostile& h : kHostile)
        for (bool timer : {false, true})
            out.push_back({h, timer});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Table, HostilePattern, ::testing::ValuesIn(hostileCalls()),
                         [](const ::testing::TestParamInfo<HostileCall>& p) {
                             QString n = QString::fromUtf8(p.param.h.what) + (p.param.timer ? "_in_a_timer" : "_in_talk");
                             n.replace(QRegularExpression("[^A-Za-z0-9]"), "_");
                             return n.toStdString();
                         });

// Ordinary patterns in a script still work, and their work counts: a loop of
// finds over a long line passes a budget its VM instructions alone would not.
TEST_F(ScriptTest, PatternWorkCountsTowardTheBudget) {
    write("chat", R"(
on("talk", function(ev)
  local cmd, rest = ev.text:match("^!(%w+)%s*(.*)$")
  if cmd then say(cmd .. ":" .. rest:gsub("%s+", " ")) end
end)
on("whisper", function(ev)
  local s = string.rep("ab", 50000)
  for i = 1, 10 do s:find("b+a+c") end
end)
)",
          "[Script]\nInstructions=200000\n");
    startHost();
    talks("someone", "!echo  many   spaces here");
    EXPECT_EQ(port.linesOf("script:chat"), QStringList{"echo:many spaces here"});
    chat(ChatEventKind::Whisper, "someone", "go");
    EXPECT_EQ(notesWith("chat: the 'whisper' call passed its instruction budget of 200000"), 1) << notesText().toStdString();
}

} // namespace
} // namespace talvoro::scripts::testing
