// The robot: owns the settings in memory, Config.ini, the table of
// connections, the console writer, the clock, the logon library, the
// Battle.net client and the conversation (with its engine binding), the
// keeper, and offers all of it to the front ends and the scripting host
// through one RobotPort. Built on a console surface and a view that the front
// end owns and keeps alive for the robot's lifetime. It only composes: the
// behaviour lives in the pieces.
#pragma once

#include "channelroster.h"
#include "connectionrecord.h"
#include "consolewriter.h"
#include "passwordvault.h"
#include "profile.h"
#include "qtclock.h"
#include "robotactions.h"
#include "robotcontext.h"
#include "robotport.h"
#include "settings.h"
#include "zorvabinding.h"

#include <QDate>
#include <QDateTime>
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
struct FleetRobot;
}
namespace keeper {
class Keeper;
}
namespace scripts {
class ScriptHost;
}
namespace activity {
class ActivityRecorder;
class FleetHeartbeat;
}
namespace livesettings {
class LiveSettings;
}

class Robot : public RobotPort {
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
    ~Robot() override;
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
    store::KeeperStore* keeperStore() override { return keeperStore_.get(); }
    keeper::Keeper* keeper() override { return keeper_.get(); }
    // The scripting host plugs in here; null = none.
    void setScriptControl(ScriptControl* scripts) { scripts_ = scripts; }

    // Reads Config.ini into memory and restarts the engine; false on failure
    // (the message box has then been shown).
    bool loadConfig();

    // The start-up sequence: logon library check, banner, news notice, settings.
    void start();

    // The Exit path: releases the engine. Safe to call more than once.
    void shutdown() override;

    // RobotPort
    RobotStatus status() override;
    QList<ChannelMember> users() override;
    std::optional<ChannelMember> member(const QString& key) override;
    void addObserver(RobotObserver* observer) override;
    void removeObserver(RobotObserver* observer) override;
    bool loggedOn() override;
    void connect() override;
    void disconnect() override;
    bool reload() override { return loadConfig(); }
    void clearQueue() override;
    void submitLine(const QString& text) override;
    QueueVerdict queueLine(const QString& line, const LineSource& source) override;
    int queuedBy(const QString& owner) override;
    ScriptControl* scripts() override { return scripts_; }
    SettingsControl* liveSettings() override;
    QString homeDir() override { return options_.homeDir; }
    void note(const QString& text, Rgb color) override;
    QString replaceAscii(const QString& text) override;

    // The logon library's version text; nothing when it cannot be loaded.
    std::function<std::optional<QString>()> bncsutilVersion;

    static constexpr const char* kMinimumBncsutil = "1.3.0";

private:
    // Passes the console on to the front end's surface and to the observers.
    class PortSurface : public ConsoleSurface {
    public:
        PortSurface(ConsoleSurface& inner, Robot& robot) : inner_(inner), robot_(robot) {}
        void insertAtEnd(const QString& text, Rgb color) override;
        int length() const override { return inner_.length(); }
        void removeFirst(int count) override { inner_.removeFirst(count); }
        void clear() override;

    private:
        ConsoleSurface& inner_;
        Robot& robot_;
    };

    void wire();
    template <typename Call> void tell(Call call);
    LinkState linkState() const;
    void updateLink();
    void chatEventSeen(const ChatEvent& event);
    void countToday();
    // Starts, reloads or stops the keeper as [Keeper] Enabled says.
    void updateKeeper();
    void stopKeeper();
    // Starts or stops the scripting host as [Scripts] Enabled says.
    void updateScripts(bool keeperReplaced);
    // What the store records beside the keeper's lists (activity, the fleet).
    void startRecording();
    store::FleetRobot fleetSelf();

    Options options_;
    QList<RobotObserver*> observers_;
    int telling_ = 0; // observers are being called: removal only blanks the entry
    PortSurface portSurface_;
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
    std::unique_ptr<activity::ActivityRecorder> activity_;
    std::unique_ptr<activity::FleetHeartbeat> heartbeat_;
    std::unique_ptr<livesettings::LiveSettings> liveSettings_;
    QDateTime startedAt_;
    std::unique_ptr<LogRetention> logRetention_;
    ScriptControl* scripts_ = nullptr;
    std::unique_ptr<scripts::ScriptHost> scriptHost_;
    ChannelRoster roster_;
    bool connecting_ = false; // connection 0 opened, not yet logged on or closed
    LinkState link_ = LinkState::Closed;
    uint32_t startTick_ = 0;
    QDate day_;
    int sentAtDayStart_ = 0;
};

} // namespace talvoro
