// The one door into a running robot for everything above it: the window,
// the terminal, the web console and the scripting host. It offers the
// robot's status, its channel, the console feed, the decoded chat events,
// typed lines (the send box's rule), the menu actions and lines from a named
// source through the paced queue. The keeper's lists and audit are reached
// through the keeper's own interfaces, handed out here.
//
// Everything runs on the event-loop thread. Observers are not owned; remove
// one before it dies.
#pragma once

#include "chatevent.h"
#include "console.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace talvoro {
namespace store {
class KeeperStore;
}
namespace keeper {
class Keeper;
}

enum class LinkState { Closed, Connecting, LoggedOn, WaitingToReconnect };

struct RobotStatus {
    LinkState link = LinkState::Closed;
    bool loggedOn = false;
    QString server;
    QString account;          // the name the server gave the robot
    QString client;           // four-letter client code, e.g. "RATS"
    QString channel;
    int queueLength = 0;
    int quotaLoad = 0;        // the server's sum for the lines sent lately
    int quotaRefuseAt = 0;    // ... at which it refuses a line
    int quotaDisconnectAt = 0;
    bool reconnectArmed = false;
    bool reconnectWaiting = false;
    bool reconnectOn = false; // [Stored] Reconnect
    int reconnectNextMs = -1; // until the next attempt while waiting
    qint64 uptimeSeconds = 0;
    int linesSaidToday = 0;
    QString personality;
    QStringList personalities;
};

// One user in the robot's channel.
struct ChannelMember {
    ChatName name;
    uint32_t flags = 0;       // Battle.net user flags: 0x02 channel operator, ...
    uint32_t ping = 0;
    QString product;          // the four-letter client as the server reports it
    bool op() const { return (flags & 0x02) != 0; }
};

// What an observer hears. Every call has an empty default.
class RobotObserver {
public:
    virtual ~RobotObserver() = default;
    virtual void consoleText(const QString& /*text*/, Rgb /*color*/) {} // "\r\n" ends a line
    virtual void consoleCleared() {}
    virtual void linkChanged(LinkState /*state*/) {}
    virtual void loggedOn() {}                                  // chat entered
    virtual void disconnected() {}
    virtual void chatEvent(const ChatEvent& /*event*/) {}       // connection 0, after the robot's own handling
    virtual void lineSent(const QString& /*line*/) {}           // a line the queue wrote
    virtual void typedLine(const QString& /*line*/) {}          // typed in a console, before it is handled
};

// Where a line handed to the queue comes from.
struct LineSource {
    QString owner;            // "" = the robot's operator; else e.g. "script:trivia"
    int share = 0;            // at most this many of the owner's lines queued at once; 0 = no bound
};

// The scripting host as the front ends see it (the list, reload, enable,
// disable). Null from RobotPort::scripts() while [Scripts] Enabled is off.
struct ScriptInfo {
    QString name;             // the file's name without ".lua"
    QString state;            // "loaded", "disabled", "failed"
    QString why;              // why disabled or failed; "" otherwise
    qint64 events = 0;        // events handled since loaded
    QString lastError;        // "file:line: message"; "" = none
};

class ScriptControl {
public:
    virtual ~ScriptControl() = default;
    virtual QList<ScriptInfo> scripts() = 0;
    // Each answers one line for the operator ("reloaded trivia", "no script x").
    virtual QString reload(const QString& nameOrAll) = 0;
    virtual QString enable(const QString& name) = 0;
    virtual QString disable(const QString& name) = 0;
};

enum class QueueVerdict { Queued, Refused, NotLoggedOn, TooLong };

// The send box holds at most this many characters; longer typed lines are cut.
inline constexpr int kSendBoxMaxLength = 245;

class RobotPort {
public:
    virtual ~RobotPort() = default;

    virtual RobotStatus status() = 0;
    virtual QList<ChannelMember> users() = 0;

    virtual void addObserver(RobotObserver* observer) = 0;
    virtual void removeObserver(RobotObserver* observer) = 0;

    // Menu actions.
    virtual bool loggedOn() = 0;
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool reload() = 0;        // reads Config.ini again; false when it failed
    virtual void clearQueue() = 0;
    // A line exactly as the send box takes it ("//" lines are commands; the
    // front end keeps it within kSendBoxMaxLength). Observers hear it
    // (typedLine) before it is handled.
    virtual void submitLine(const QString& text) = 0;
    // The Exit path: releases the engine. Safe to call more than once.
    virtual void shutdown() = 0;

    // A line said in the channel, or a "/" command, through the paced queue as
    // chatter (below moderation), in the wire encoding.
    virtual QueueVerdict queueLine(const QString& line, const LineSource& source) = 0;
    virtual int queuedBy(const QString& owner) = 0;

    // The keeper and its store; null while [Keeper] Enabled is off.
    virtual keeper::Keeper* keeper() = 0;
    virtual store::KeeperStore* keeperStore() = 0;
    // The scripting host; null while [Scripts] Enabled is off.
    virtual ScriptControl* scripts() = 0;
    // The robot's home folder (Config.ini, Logs/, scripts/).
    virtual QString homeDir() = 0;
    // A console line of the robot's own.
    virtual void note(const QString& text, Rgb color) = 0;
    // Text with the engine's ASCII replacements applied (the news lines).
    virtual QString replaceAscii(const QString& text) = 0;
};

} // namespace talvoro
