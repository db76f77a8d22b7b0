// The composition root of the robot: owns the settings in memory, Config.ini,
// the table of connections, the console writer, the clock and the actions
// the front end calls. Built on a console surface and a view that the front
// end owns and keeps alive for the robot's lifetime. The Battle.net client,
// the conversation and the engine binding plug in by filling actions().
#pragma once

#include "connectionrecord.h"
#include "consolewriter.h"
#include "passwordvault.h"
#include "profile.h"
#include "qtclock.h"
#include "robotactions.h"
#include "robotcontext.h"
#include "settings.h"

#include <functional>
#include <optional>

namespace talvoro {

class Robot {
public:
    struct Options {
        QString homeDir;
        QString keyDir;                 // "" = the per-user default
        ConsoleWriter::NowFn now = {};  // "" = the system clock
    };

    Robot(ConsoleSurface& surface, RobotView& view, Options options);

    RobotContext& context() { return ctx_; }
    Settings& settings() { return settings_; }
    Profile& profile() { return profile_; }
    Connections& connections() { return connections_; }
    ConsoleWriter& console() { return console_; }
    PasswordVault& vault() { return vault_; }
    RobotActions& actions() { return actions_; }
    QtClock& clock() { return clock_; }

    // Reads Config.ini into memory and restarts the engine; false on failure
    // (the message box has then been shown).
    bool loadConfig();

    // The start-up sequence: logon library check, banner, news notice, settings.
    void start();

    // The logon library's version text; nothing when it cannot be loaded.
    std::function<std::optional<QString>()> bncsutilVersion;

    static constexpr const char* kMinimumBncsutil = "1.3.0";

private:
    void installPlaceholderActions();
    void notYet(const QString& what);

    Options options_;
    QtClock clock_;
    Settings settings_;
    Profile profile_;
    Connections connections_;
    ConsoleWriter console_;
    PasswordVault vault_;
    RobotActions actions_;
    RobotContext ctx_;
};

} // namespace talvoro
