// Mail for the absent, kept in the keeper's store (so with a shared server
// any robot of the fleet delivers it): "mail NAME TEXT" leaves a message,
// "inbox" counts the caller's, "mail clear" drops the caller's own sent ones.
//
// When the recipient joins the robot's channel, whispers the robot, or is
// there when the robot comes in, the robot takes their waiting messages from
// the store (no other robot delivers them meanwhile) and whispers "You have
// N messages" and then each message, oldest first, through the outgoing
// queue at chatter priority. Only one of its lines waits in the queue at a
// time, so a backlog never makes the queue drop them for age; a message is
// marked delivered only when its last line went on the wire. A line the
// queue dropped (a clear, a lost connection) ends the round: what was not
// sent waits for the next time. Mail for someone banned by the keeper's list
// waits while the ban lasts.
#pragma once

#include "chatevent.h"
#include "keeperstore.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace talvoro {
struct RobotContext;
class Timer;
namespace talk {
class OutgoingQueue;
}
} // namespace talvoro

namespace talvoro::community {

class MailDesk {
  public:
    static constexpr int kLongestText = 200;        // characters of one message
    static constexpr int kStaleSeconds = 600;       // a robot's claim older than this lapses
    static constexpr uint32_t kCheckGapMs = 10000;  // one look in the store per person this often
    static constexpr int kArrivalsWaiting = 64;
    static constexpr const char* kOwner = "mail";   // the queue's tag for the mail's lines

    struct Env {
        std::function<QString()> robot;                           // the claims' name: the robot's account
        std::function<bool(const ChatName&)> banned;              // by the keeper's lists
        std::function<std::optional<ChatName>(const QString&)> present; // in the channel now, by account key
        std::function<QDateTime()> now;                           // UTC
    };

    MailDesk(RobotContext& context, talk::OutgoingQueue& queue, store::KeeperStore& store, Env env);
    ~MailDesk();
    MailDesk(const MailDesk&) = delete;
    MailDesk& operator=(const MailDesk&) = delete;

    // The account key mail waits under: "name", or "name@gateway" for another gateway.
    static QString keyOf(const ChatName& name);

    // Commands; each answers one line.
    QString leave(const QString& senderKey, const QString& senderShown, const QString& recipient, const QString& text);
    QString inbox(const QString& key);
    QString clear(const QString& senderKey);

    // Someone joined, whispered, or was there when the robot came in.
    void arrived(const ChatName& who);
    // A line the queue wrote.
    void lineSent(const QByteArray& line);
    // Once a second: a line of ours the queue let go without sending.
    void tick();
    void connectionClosed();

    bool delivering() const { return bool(current_); }

  private:
    struct Line {
        QByteArray bytes;
        qint64 message = 0; // 0: the "You have N messages" line
        bool last = false;  // the message's last line
    };
    struct Round {
        QString key;
        QString shown;
        QList<qint64> claimed;
        QList<qint64> delivered;
        QList<Line> lines;
        qsizetype next = 0;
        bool inQueue = false;
    };

    void startNext();
    void start(const ChatName& who);
    void step();
    void giveUp(const QString& why);
    QList<QByteArray> pieces(const QByteArray& prefix, const QByteArray& body) const;
    void trouble(const QString& what, const QString& error);

    RobotContext& ctx_;
    talk::OutgoingQueue& queue_;
    store::KeeperStore& store_;
    Env env_;
    std::unique_ptr<Timer> stepTimer_; // the next line goes out of the queue's own call
    std::optional<Round> current_;
    QList<ChatName> arrivals_;
    QHash<QString, uint32_t> lastLook_;
    QString lastTrouble_;
};

} // namespace talvoro::community
