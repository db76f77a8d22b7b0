// The `ev` a handler gets: a small object that owns a copy of its event and
// makes each field a Lua value only when the script first reads it. An event
// is packed once for every script that handles it; each script's `ev` is
// then one allocation and one copy, however many fields the event carries.
//
// To a script it reads and writes like a table: fields, `ev.x = v`, pairs,
// ipairs, `#` and the table library (through its metamethods). It is kept
// whole past the handler. type(ev) is "userdata"; next, rawget, rawset and
// rawlen do not apply to it.
#pragma once

#include "script.h"

#include <QByteArray>

struct lua_State;

namespace talvoro::scripts {

// The event in the form every script's `ev` copies.
QByteArray packEvent(const EventFields& ev);

// Makes the event type of one state: its metatable, left in the registry;
// returns the registry reference pushEvent takes.
int openEventType(lua_State* L);

// Pushes a new `ev` holding a copy of `packed`. May raise a memory error,
// so it runs under a protected call.
void pushEvent(lua_State* L, int typeRef, const QByteArray& packed);

} // namespace talvoro::scripts
