// The bridge: the home channel on other networks (Discord, IRC), both ways,
// under the keeper's rules. It is one more observer of the robot's port and
// one more named source of lines for its queue, exactly as the scripting
// host is, and holds every rule users care about once for all networks:
//
//  - out: home-channel talk and emotes with the name as the server shows
//    it, joins and leaves only where Joins=True, never whispers, the robot's
//    own lines marked as the robot's; nothing from a banned or squelched
//    user, nothing with a banned phrase; bursts gathered within one turn of
//    the event loop and handed to the network at once;
//  - in: "<name> text" into the home channel through the queue, with a share
//    of its own per network (what does not fit is counted and said once),
//    never a line from the bridge's own identity, another bot or a webhook;
//    a line relayed in from one network goes on to the others once the
//    robot has said it;
//  - commands there: !who and !seen NAME answered on the side that asked,
//    keeper commands only from users the network authenticates and the
//    operator ranked ("discord:ID" entries).
//
// Owns its networks. Runs on the event loop; time from the injected timers.
#pragma once

#include "bridgenetwork.h"
#include "robotport.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace talvoro {
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::bridge {

struct BridgeOptions {
    QString trigger = QStringLiteral("!"); // [Commands] Trigger
    int share = 5;                          // lines of one network waiting in the queue at once
    // A line as the queue will send it, and the bytes the server takes in one.
    std::function<QByteArray(const QString&)> wire;
    std::function<int()> longestLine;
};

// One network as the operator configured it.
struct NetworkSetup {
    QString network;                       // "irc", "discord"
    bool enabled = false;                  // [IRC]/[Discord] Enabled
    bool joins = false;                    // Joins
    std::unique_ptr<BridgeNetwork> client; // null while disabled or refused
    QString refused;                       // why it could not be built (a setting, a secret file)
};

class Bridge : public BridgeControl, public RobotObserver {
  public:
    Bridge(RobotPort& port, TimerFactory& timers, BridgeOptions options);
    ~Bridge() override;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void add(NetworkSetup setup);
    // Subscribes to the port and starts every network.
    void start();
    // True when any network is enabled (the robot keeps the layer only then).
    bool anyEnabled() const;

    // Every bridged line heard (relayed or not), for the port's observers.
    std::function<void(const BridgeLine&)> heardLine;

    // BridgeControl
    QList<BridgeInfo> bridges() override;
    QString send(const QString& network, const QString& text, const QString& owner) override;

    // RobotObserver
    void chatEvent(const ChatEvent& event) override;
    void lineSent(const QString& line) override;
    void loggedOn() override;
    void disconnected() override;

    BridgeNetwork* network(const QString& name);

    static constexpr int kPendingMax = 64;
    static constexpr int kWhoShown = 40;
    static constexpr int kDropCheckMs = 1000;

  private:
    struct Slot {
        QString network;
        bool enabled = false;
        bool joins = false;
        std::unique_ptr<BridgeNetwork> client;
        QString lastError;
        QStringList outgoing;      // gathered this turn
        qint64 relayedIn = 0;
        qint64 relayedOut = 0;
        qint64 notRelayed = 0;     // past the share (or while off line), all told
        qint64 notRelayedUnsaid = 0;
        qint64 outDropped = 0;     // out, past the network's room
        bool offlineSaid = false;  // "not in its channel" said since the robot was last logged on
        QString owner() const { return QStringLiteral("bridge:") + network; }
    };
    // A line the bridge queued, until the robot says it.
    struct Pending {
        QString expected; // as lineSent will report it
        qsizetype origin = -1;
        QString who;
        QString text;
        bool emote = false;
    };

    Slot* slot(const QString& network);
    void wire(qsizetype index);
    void heard(qsizetype index, const RemoteLine& line);
    bool command(qsizetype index, const RemoteLine& line);
    void relayIn(qsizetype index, const RemoteLine& line);
    void relayOut(LineKind kind, const QString& who, const QString& text, qsizetype except = -1);
    bool hasRoom(Slot& s);
    void queueFor(qsizetype index, const QString& framed);
    void notice(qsizetype index, const QString& text);
    void flush();
    void checkDrops();
    void stateChanged(qsizetype index, NetState state, const QString& why);
    QString whoLine();
    void consoleLine(const QString& text, Rgb color);
    QString robotName();

    RobotPort& port_;
    BridgeOptions options_;
    std::vector<Slot> slots_;
    std::unique_ptr<Timer> flush_;
    std::unique_ptr<Timer> drops_;
    QList<Pending> pending_;
    QString robot_;   // the name the server gave the robot
    QString channel_; // the home channel as the server named it
    bool started_ = false;
};

QString netStateName(NetState state);

} // namespace talvoro::bridge
