// Keeps the per-chatter session files in bounds and tells the host when
// they cannot be written.
//
// With "sessiondays=N" in the init file, session files not written for N
// days are removed when the engine starts and then once a day (checked on
// each reply: the engine has no timer of its own). A session held in memory
// is never touched, whatever its file's age. A session write that fails
// (a full disk) gives one error line and one host notice, not one per
// write, until a write succeeds again.
#pragma once

#include "engine_core.h"

#include <ctime>
#include <string>

namespace velwin {

inline constexpr std::size_t kSessionDaysLimit = 36500;

// Takes "sessiondays" from one init file setting; true when the key was it.
bool apply_session_days(const std::string& key, const std::string& value, InitSettings& s);
// Removes the session files past the age limit as of `now`; the number removed.
std::size_t sweep_sessions(std::time_t now);
// Sweeps when a day has passed since the last sweep.
void sweep_sessions_daily(std::time_t now);
// How a session write went.
void note_session_write(bool ok, const std::string& file);

// Lines for the host's operator, oldest first; the host takes them after a
// call (VelwinTakeNotice). Bounded: past a few, the newest are dropped.
void host_notice(std::string text);
bool take_host_notice(std::string& text);

}  // namespace velwin
