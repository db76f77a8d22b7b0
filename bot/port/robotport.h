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
#include "userflags.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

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
    QString configuredAccount; // [Talvoro] Username: how a shared store knows this robot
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
    uint32_t sinceTick = 0;   // the robot's tick count when it saw the user arrive
    bool beforeRobot = false; // already in the channel when the robot came
    bool op() const { return userflags::isOp(flags); } // admin, operator or tempOP
    // The roster's key: one seat per name as shown, in any case.
    QString key() const { return name.shown.toCaseFolded(); }
};

// One line heard on a bridged network (Discord, IRC), as the bridge relays
// it into the home channel; scripts see it as the event "bridge".
struct BridgeLine {
    QString network;          // "discord", "irc"
    QString name;             // the speaker as shown there (nickname, nick)
    QString text;             // readable text: mentions, codes and markup already turned into words
    bool emote = false;       // /me, CTCP ACTION
};

// One bridged network as the front ends show it.
struct BridgeInfo {
    QString network;          // "discord", "irc"
    bool enabled = false;     // [Discord]/[IRC] Enabled
    QString state;            // "off", "connecting", "up", "waiting", "refused"
    QString detail;           // where, e.g. "#example on irc.example.net:6697"; never a secret
    QString lastError;        // "" = none; never holds a token or password
    qint64 relayedIn = 0;     // lines from the network said in the home channel
    qint64 relayedOut = 0;    // lines from the home channel sent to the network
    qint64 dropped = 0;       // lines past the bridge's share of the queue, not relayed
};

// The bridges as the front ends and scripts reach them. Null from
// RobotPort::bridges() while no bridge layer runs.
class BridgeControl {
public:
    virtual ~BridgeControl() = default;
    virtual QList<BridgeInfo> bridges() = 0;
    // A line for one network from `owner` (e.g. "script:relay"), under the
    // bridge's own escaping and pacing: "" when taken, else why not.
    virtual QString send(const QString& network, const QString& text, const QString& owner) = 0;
};

// The robot account's clan (Warcraft III client codes) and friends list.
// Clan ranks as the server numbers them.
enum class ClanRank { Initiate = 0, Peon = 1, Grunt = 2, Shaman = 3, Chieftain = 4 };

struct ClanMember {
    QString name;             // the account as the server gave it
    ClanRank rank = ClanRank::Peon; // Initiate = invited, has not accepted
    bool online = false;
    QString location;         // where the server says the member is; "" = unknown
};

struct ClanInfo {
    bool inClan = false;      // false: no clan, or not a Warcraft III client code
    QString tag;              // e.g. "TVRO", read the right way round
    QString name;
    QString motd;             // as last read; "" = none or not read yet
    ClanRank robotRank = ClanRank::Peon;
    QList<ClanMember> members;
};

struct FriendInfo {
    QString name;
    bool online = false;
    QString location;         // "in channel X", "in a game", ""
    QString product;          // four-letter client code as the server reports it; "" = unknown
};

// A change in the clan's member list as the server told it.
struct ClanMemberEvent {
    QString name;
    QString what;             // "online", "offline", "rank", "joined", "removed"
    ClanRank rank = ClanRank::Peon; // the rank after the change
};

// The clan and friends as the front ends and scripts read them. Null from
// RobotPort::community() while nothing keeps them.
class CommunityView {
public:
    virtual ~CommunityView() = default;
    virtual ClanInfo clan() = 0;
    virtual QList<FriendInfo> friends() = 0;
};

// The server's answer to a kick, ban or unban the keeper sent, once known.
struct KeeperActionResult {
    qint64 auditId = 0;       // its audit record
    QString action;           // "kick", "ban", "unban"
    QString target;
    bool ok = false;
    QString result;           // as the audit trail has it ("done: ...", "refused: ...")
};

// One setting an operator may change while the robot runs (the Settings
// page). Values travel as the text Config.ini holds: "True"/"False",
// decimal numbers, "word:rank word:rank" for command ranks.
struct SettingField {
    enum class Type { Bool, Number, Text, Char, Ranks };
    enum class Applies { Now, NextConnection, NextStart };
    QString section;
    QString key;
    Type type = Type::Text;
    QString value;
    int lowest = 0;           // Number
    int highest = 0;
    int fallback = 0;         // Number: the value when the file has none
    int longest = 254;        // Text
    Applies applies = Applies::Now;
    bool saved = true;        // false: lasts for this run, not written to Config.ini
    bool available = true;    // false: its part is not running (note says why)
    QString note;
    QList<QPair<QString, int>> commands; // Ranks: every command word and its own least rank
    QString id() const { return section + QLatin1Char('.') + key; }
};

struct SettingsOutcome {
    bool ok = false;
    QList<QPair<QString, QString>> refused;  // id -> why, for each value not taken
    QString error;                           // why nothing was saved
    QStringList saved;                       // ids written (and applied)
};

// The settings an operator may change, as the front ends reach them. Null
// from RobotPort::liveSettings() when the robot offers none.
class SettingsControl {
public:
    virtual ~SettingsControl() = default;
    virtual QList<SettingField> fields() = 0;
    // Every value is checked first; when any is refused nothing is saved.
    // `actor` is named in the audit trail.
    virtual SettingsOutcome change(const QList<QPair<QString, QString>>& values, const QString& actor) = 0;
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
    virtual void bridgeLine(const BridgeLine& /*line*/) {}      // heard on a bridged network (relayed or not)
    virtual void clanMember(const ClanMemberEvent& /*change*/) {} // the clan's member list changed
    virtual void friendChanged(const FriendInfo& /*friend*/) {} // a friend's state changed
    virtual void keeperAction(const KeeperActionResult& /*result*/) {} // the server answered a kick, ban or unban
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
    // One user of the channel by ChannelMember::key(), if here.
    virtual std::optional<ChannelMember> member(const QString& key) {
        for (const ChannelMember& m : users())
            if (m.key() == key) return m;
        return std::nullopt;
    }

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
    // The bridges (Discord, IRC); null while none runs.
    virtual BridgeControl* bridges() { return nullptr; }
    // The clan and friends list; null while nothing keeps them.
    virtual CommunityView* community() { return nullptr; }
    // The settings an operator may change while the robot runs.
    virtual SettingsControl* liveSettings() { return nullptr; }
    // The robot's home folder (Config.ini, Logs/, scripts/).
    virtual QString homeDir() = 0;
    // A console line of the robot's own.
    virtual void note(const QString& text, Rgb color) = 0;
    // Text with the engine's ASCII replacements applied (the news lines).
    virtual QString replaceAscii(const QString& text) = 0;
};

} // namespace talvoro
