// Lua 5.4's string pattern functions (find, match, gmatch, gsub) with the
// same results and errors as Lua's own, but every unit of the matcher's work
// is counted and charged to a meter, so a pathological pattern is stopped
// within the caller's budget instead of holding the event loop in one C call.
#pragma once

struct lua_State;

namespace talvoro::scripts::luapattern {

// Charged with the steps done since the last charge (in batches); false when
// the budget is spent, and the running function then raises "stopped". The
// meter decides what that stop means to its caller.
using Meter = bool (*)(lua_State* L, long steps);

// Sets find, match, gmatch and gsub in the table at `table` (a string
// library), charging `meter`.
void install(lua_State* L, int table, Meter meter);

} // namespace talvoro::scripts::luapattern
