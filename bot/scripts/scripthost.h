// The scripting host: the *.lua files of the home's scripts/ folder, each in
// its own sandboxed state, loaded in name order. It hears the robot through
// the port like any front end, lets scripts act only through the port and
// the keeper's rules, and answers the front ends' script list and buttons.
#pragma once

#include "robotport.h"
#include "script.h"

#include <QDateTime>
#include <QString>
#include <map>
#include <memory>

class QFileSystemWatcher;

namespace talvoro {
class SettingsStore;
class TimerFactory;
class Timer;
}

namespace talvoro::scripts {

// [Scripts] in Config.ini.
struct ScriptsConfig {
    bool enabled = false;
    bool watch = false;
    ScriptLimits limits;
    int rank = 200; // least rank of the scripts and script commands
    static ScriptsConfig read(SettingsStore& store);
};

class ScriptHost : public ScriptControl, public RobotObserver {
  public:
    ScriptHost(RobotPort& port, TimerFactory& timers, ScriptsConfig config);
    ~ScriptHost() override;
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Loads every script of the folder and registers the operating commands.
    void start();
    QString folder() const;
    // The keeper was stopped and started again: its command table is new.
    void keeperReplaced();
    // Asked before the chat engine answers a talk line or whisper: the
    // line's handlers run now (and not again when the port tells the same
    // event); true when one of them returned true, so the engine stays
    // silent.
    bool claim(const ChatEvent& event);

    // ScriptControl
    QList<ScriptInfo> scripts() override;
    QString reload(const QString& nameOrAll) override;
    QString enable(const QString& name) override;
    QString disable(const QString& name) override;

    // RobotObserver
    void chatEvent(const ChatEvent& event) override;
    void loggedOn() override;
    void disconnected() override;
    void typedLine(const QString& line) override;
    void bridgeLine(const BridgeLine& line) override;
    void clanMember(const ClanMemberEvent& change) override;
    void friendChanged(const FriendInfo& friendInfo) override;

    // For the scripts.
    RobotPort& port() { return port_; }
    TimerFactory& timers() { return timers_; }
    void note(const QString& script, const QString& text, bool trouble);
    Script* find(const QString& name);
    // A name's keeper rank; 0 while the keeper is off.
    int rankOf(const QString& name);
    // The same for a name the server reported: its grammar, not the typed one
    // ("Character*Account" on Diablo II).
    int rankOf(const ChatName& name);
    // A script passed its limits three times in a row: it is unloaded soon
    // after (not under its own timer's feet).
    void struckOut(const QString& name);
    // The "scripts" command's answer.
    QString listLine();

  private:
    struct Entry {
        std::unique_ptr<Script> script;
        bool disabled = false; // by the operator (NAME.ini) or three strikes
        bool struck = false;   // ... by three strikes: an edit of the file brings it back
        QString why;
        QString lastError;
        qint64 events = 0;
    };

    // The event handed to the handlers by claim(), until the port tells it.
    struct Handed {
        bool waiting = false;
        uint32_t id = 0;
        QByteArray name, text;
    };

    EventFields fieldsOf(const ChatEvent& event, Kind kind, bool user);
    void scan();
    void loadOne(const QString& name, Entry& entry);
    void unloadOne(Entry& entry);
    // True when a handler claimed the line.
    bool deliver(const EventFields& ev);
    bool anyHandles(Kind kind) const;
    void reap();
    QString control(const QStringList& args);
    void registerCommands();
    void watchFiles();
    void rewatch();
    void filesChanged();
    ScriptLimits limitsFor(const QString& name);
    bool iniEnabled(const QString& name);

    RobotPort& port_;
    TimerFactory& timers_;
    ScriptsConfig config_;
    std::map<QString, Entry> entries_; // name order
    QString channel_;
    QByteArray channelUtf8_;
    Handed handed_;
    std::map<QString, FriendInfo> friends_; // as last told, by name in lower case: what changed
    std::unique_ptr<QFileSystemWatcher> watcher_;
    std::unique_ptr<Timer> watchDelay_;
    std::map<QString, QDateTime> stamps_;
    std::unique_ptr<Timer> reaper_;
    bool started_ = false;
    bool delivering_ = false;
};

} // namespace talvoro::scripts
