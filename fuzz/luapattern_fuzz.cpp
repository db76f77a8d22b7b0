// The scripts' budgeted pattern functions (bot/scripts/luapattern.*) against
// Lua 5.4's own string library: the same results and the same errors.
//
// Input: one byte choosing the function (low 3 bits: find, plain find, match,
// gmatch, gsub with a string, a table, a function, a string and a count;
// bit 3: pass `init`), one signed byte `init`, one byte the count, then the
// subject, the pattern and the replacement separated by 0xFF bytes (cut to
// 64, 32 and 32 bytes). Ours runs first under a large but bounded budget;
// inputs that spend it are skipped, since Lua's own would take as long or
// much longer.
#include "luapattern.h"

#include <lua.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 2'000'000;
long spent = 0;

bool meter(lua_State*, long steps) {
    spent += steps;
    return spent <= kBudget;
}

constexpr char kRunner[] = R"(
local tbl = {a = "A", b = false, ab = 1, [""] = "empty", ["1"] = "one", x = 2.5}
local function fn(a, b)
  if a == nil then return "nil" end
  local s = tostring(a)
  if #s % 3 == 0 then return nil elseif #s % 3 == 1 then return false end
  return s .. tostring(b)
end
return function(op, s, p, r, init, n)
  if op == 0 then return string.find(s, p, init)
  elseif op == 1 then return string.find(s, p, init, true)
  elseif op == 2 then return string.match(s, p, init)
  elseif op == 3 then
    local out, count = {}, 0
    for a, b, c in string.gmatch(s, p, init) do
      count = count + 1
      out[count] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(c)
      if count == 100 then break end
    end
    return table.concat(out, "|"), count
  elseif op == 4 then return string.gsub(s, p, r)
  elseif op == 5 then return string.gsub(s, p, tbl)
  elseif op == 6 then return string.gsub(s, p, fn)
  else return string.gsub(s, p, r, n) end
end
)";

lua_State* open(bool ours) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (ours) {
        lua_getglobal(L, "string");
        talvoro::scripts::luapattern::install(L, -1, meter);
        lua_pop(L, 1);
    }
    if (luaL_dostring(L, kRunner) != LUA_OK) {
        std::fprintf(stderr, "luapattern: runner: %s\n", lua_tostring(L, -1));
        std::abort();
    }
    lua_setfield(L, LUA_REGISTRYINDEX, "runner");
    return L;
}

struct Input {
    int op;
    bool withInit;
    int init;
    int n;
    std::string s, p, r;
};

// "ok" or "error" and every value, as one string.
std::string run(lua_State* L, const Input& in) {
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, "runner");
    lua_pushinteger(L, in.op);
    lua_pushlstring(L, in.s.data(), in.s.size());
    lua_pushlstring(L, in.p.data(), in.p.size());
    lua_pushlstring(L, in.r.data(), in.r.size());
    if (in.withInit)
        lua_pushinteger(L, in.init);
    else
        lua_pushnil(L);
    lua_pushinteger(L, in.n);
    const int status = lua_pcall(L, 6, LUA_MULTRET, 0);
    std::string out = status == LUA_OK ? "ok" : "error";
    for (int i = 1; i <= lua_gettop(L); ++i) {
        out += ' ';
        out += luaL_typename(L, i);
        out += ':';
        size_t n = 0;
        if (const char* v = luaL_tolstring(L, i, &n))
            out.append(v, n);
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    return out;
}

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += char(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* ref = open(false);
    static lua_State* ours = open(true);
    if (size < 3)
        return 0;
    Input in;
    in.op = data[0] & 7;
    in.withInit = (data[0] & 8) != 0;
    in.init = int(int8_t(data[1]));
    in.n = data[2] % 8 - 1;
    std::string* field[] = {&in.s, &in.p, &in.r};
    const size_t cap[] = {64, 32, 32};
    int f = 0;
    for (size_t i = 3; i < size; ++i) {
        if (data[i] == 0xFF) {
            if (++f == 3)
                break;
        } else if (field[f]->size() < cap[f]) {
            field[f]->push_back(char(data[i]));
        }
    }

    spent = 0;
    const std::string mine = run(ours, in);
    if (spent > kBudget)
        return 0;
    const std::string theirs = run(ref, in);
    if (mine != theirs) {
        std::fprintf(stderr, "luapattern: op %d init %s%d n %d\n  subject %s\n  pattern %s\n  replacement %s\n"
                             "  Lua:  %s\n  ours: %s\n",
                     in.op, in.withInit ? "" : "(none) ", in.init, in.n, printable(in.s).c_str(),
                     printable(in.p).c_str(), printable(in.r).c_str(), printable(theirs).c_str(),
                     printable(mine).c_str());
        std::abort();
    }
    static int calls = 0;
    if (++calls % 1000 == 0) {
        lua_gc(ref, LUA_GCCOLLECT);
        lua_gc(ours, LUA_GCCOLLECT);
    }
    return 0;
}
