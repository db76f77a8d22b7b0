// The composition root of the robot: owns the settings in memory, Config.ini,
// the table of connections, the console writer, the clock, the logon
// library, the Battle.net client and the conversation (with its engine
// binding), and fills the actions the front end calls. Built on a console
// surface and a view that the front end owns and keeps alive for the robot's
// lifetime. It only composes: the behaviour lives in the pieces.
#pragma once

#include "connectionrecord.h"
#include "consolewriter.h"
#include "passwordvault.h"
#include "profile.h"
#include "qtclock.h"
#include "robotactions.h"
#include "robotcontext.h"
#include "settings.h"
#include "zorvabinding.h"

#include <functional>
#include <memory>
#include <optional>

namespace talvoro {

class BncsutilLibrary;
class BnetClient;
class LogonLibrary;
class LogRetention;
class ReconnectPolicy;
namespace talk {
class Conversation;
}
namespace store {
class KeeperStore;
}
namespace keeper {
class Keeper;
}

class Robot {
public:
    struct Options {
        QString homeDir;                // absolute; the engine changes the current folder
        QString keyDir;                 // "" = the per-user default
        ConsoleWriter::NowFn now = {};  // "" = the system clock
        // How the engine object is made; empty = install the embedded engine
        // into libraryFolder ("" = the per-user default), register it and
        // create it by its programmatic identifier.
        talk::ZorvaBinding::CreateEngine createEngine = {};
        QString libraryFolder;
        // Tick source and timers; null = the Qt clock. Tests pass a manual one.
        TickSource* ticks = nullptr;
        TimerFactory* timers = nullptr;
        // The reconnect jitter, a fraction in [0, 1); empty = random.
        std::function<double()> jitter = {};
    };

    Robot(ConsoleSurface& surface, RobotView& view, Options options);
    ~Robot();
    Robot(const Robot&) = delete;
    Robot& operator=(const Robot&) = delete;

    RobotContext& context() { return ctx_; }
    Settings& settings() { return settings_; }
    Profile& profile() { return profile_; }
    Connections& connections() { return connections_; }
    ConsoleWriter& console() { return console_; }
    PasswordVault& vault() { return vault_; }
    RobotActions& actions() { return actions_; }
    QtClock& clock() { return clock_; }
    BnetClient& bnet() { return *bnet_; }
    talk::Conversation& conversation() { return *conversation_; }
    ReconnectPolicy& reconnect() { return *reconnect_; }
    // The channel keeper and its store; null while [Keeper] Enabled is off
    // or the store could not be opened.
    store::KeeperStore* keeperStore() { return keeperStore_.get(); }
    keeper::Keeper* keeper() { return keeper_.get(); }

    // Reads Config.ini into memory and restarts the engine; false on failure
    // (the message box has then been shown).
    bool loadConfig();

    // The start-up sequence: logon library check, banner, news notice, settings.
    void start();

    // The Exit path: releases the engine. Safe to call more than once.
    void shutdown();

    // The logon library's version text; nothing when it cannot be loaded.
    std::function<std::optional<QString>()> bncsutilVersion;

    static constexpr const char* kMinimumBncsutil = "1.3.0";

private:
    void wire();
    // Starts, reloads or stops the keeper as [Keeper] Enabled says.
    void updateKeeper();
    void stopKeeper();

    Options options_;
    QtClock clock_;
    Settings settings_;
    Profile profile_;
    Connections connections_;
    ConsoleWriter console_;
    PasswordVault vault_;
    RobotActions actions_;
    RobotContext ctx_;
    // Declared in the order they depend on each other; destroyed in reverse.
    std::unique_ptr<BncsutilLibrary> bncsutil_;
    std::unique_ptr<LogonLibrary> logon_;
    std::unique_ptr<BnetClient> bnet_;
    std::unique_ptr<talk::Conversation> conversation_;
    std::unique_ptr<ReconnectPolicy> reconnect_;
    std::unique_ptr<store::KeeperStore> keeperStore_;
    std::unique_ptr<keeper::Keeper> keeper_;
    std::unique_ptr<LogRetention> logRetention_;
};

} // namespace talvoro
