// The one outgoing queue: everything the robot says, whispers or commands is
// sent from here, one line at a time, each followed by a wait that grows with
// the line's length, the previous line's length and a burst counter. That
// wait is the least; a line also waits until the server's flood quota
// (serverquota.h) lets it through. The view's queue list mirrors the lines;
// the head is the line in flight while its wait runs.
//
// The queue is bounded ([Stored] QueueLimit lines waiting) and lines expire
// ([Stored] QueueAge seconds): a reply that is stale is worse than none. What
// is dropped is said on the console once per backlog, not per line. Only
// lines written to a logged-on connection are shown, logged and counted as
// said; a closed connection empties the queue.
//
// Moderation lines (kicks, bans) go before every other waiting line, are not
// dropped by the bound or the age limit (the channel keeper bounds its own)
// and wait only for the server's quota, not for the written pacing: a raid is
// cleared as fast as the server allows and never faster.
#pragma once

#include "serverquota.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace talvoro {
struct RobotContext;
class Timer;
} // namespace talvoro

namespace talvoro::talk {

class OutgoingQueue {
  public:
    // Frames and writes one SID_CHATCOMMAND (0x0E) with the text on a
    // connection; true when the bytes went to a connected socket.
    using SendChatCommand = std::function<bool(const QByteArray& text, uint16_t index)>;

    static constexpr int kDefaultLimit = 20;   // lines waiting
    static constexpr int kDefaultAgeSeconds = 30;
    static constexpr int kModerationLimit = 1000; // moderation lines waiting

    enum class Priority { Normal, Moderation };

    explicit OutgoingQueue(RobotContext& context);
    ~OutgoingQueue();

    SendChatCommand sendChatCommand;

    // Cuts a reply into lines and queues them; `whisper` sends them to
    // target; `focusForm` marks a channel answer to target, which gets the
    // "name, " prefix while the focus flag is on. `utf8` marks a reply in
    // UTF-8 (the standard mode's): the prefix is lower-cased in Unicode and
    // a cut never splits a character.
    void SendReply(const QByteArray& text, bool whisper, const QByteArray& target,
                   bool focusForm = false, bool utf8 = false);
    // Lines longer than the server takes are cut into several (a whisper
    // keeps its "/w name " in each piece).
    // `owner` tags chatter lines with who queued them (waitingFrom).
    void AddQueue(QByteArray text, Priority priority = Priority::Normal, bool utf8 = false,
                  const QString& owner = {});
    // Lines of `owner` still waiting (the line in flight not counted).
    int waitingFrom(const QString& owner) const;
    // Takes back waiting (not yet sent) moderation lines equal to text;
    // the number taken.
    int withdrawModeration(const QByteArray& text);
    int moderationWaiting() const;
    void SendNext();
    void OnQueueTimer();
    // Milliseconds to wait after sending text; the counter-only form just
    // adds a burst credit.
    uint32_t QueueDelay(bool counterOnly, const QByteArray& text);
    void ClearQueue();
    // The connection closed: nothing waiting goes out later, on another logon.
    void OnConnectionClosed();

    QList<QByteArray> lines() const;
    bool busy() const { return busy_; }
    int sentCount() const { return sent_; }
    const QuotaTracker& quota() const { return quota_; }
    uint8_t burstCount() const { return burstCount_; }
    void setBurstCount(uint8_t count) { burstCount_ = count; }

    // The bound and the age limit as the settings give them.
    int limit() const;
    int ageSeconds() const;

  private:
    struct Entry {
        QByteArray text;
        uint32_t queuedAt;
        bool moderation = false;
        QString owner;
    };
    QList<QByteArray> cutForServer(const QByteArray& text, int longest, bool utf8);
    void dropStale(uint32_t now);
    void keepBound();
    void dropped(int count);
    void caughtUp();
    void dropUnsent();
    void showQueue();
    void arm(uint32_t ms);
    void fade(const QString& text, int r, int g, int b);

    RobotContext& ctx_;
    std::unique_ptr<Timer> timer_;
    QList<Entry> queue_;
    QuotaTracker quota_;
    bool busy_ = false;
    bool headInFlight_ = false; // false once a clear took the sent line away, or while the quota holds the head
    int sent_ = 0;
    int backlogDrops_ = 0; // dropped since the queue last ran empty
    uint8_t burstCount_ = 0;
    uint32_t burstBase_ = 0;
    uint16_t previousLength_ = 0;
};

} // namespace talvoro::talk
