// Reads Config.ini into memory: record 0's account fields, the switches, the
// master-command settings; then restarts the engine. Any error stops the load
// at that step with the settings message box; what was loaded before it stays.
#pragma once

#include "passwordvault.h"
#include "robotcontext.h"

#include <functional>

namespace talvoro {

inline constexpr const char* kConfigFailureText =
    "Check your configuration and data files, then restart the app.";

// restartEngine: release and start the engine again; false when it failed.
// Returns true when every step ran.
bool loadConfig(RobotContext& ctx, PasswordVault& vault,
                const std::function<bool()>& restartEngine);

} // namespace talvoro
