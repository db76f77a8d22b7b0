// Counts of live objects and server locks, for DllCanUnloadNow.
#pragma once

namespace velwin::module {

void object_created();
void object_destroyed();
void lock(bool on);
bool in_use();

}  // namespace velwin::module
