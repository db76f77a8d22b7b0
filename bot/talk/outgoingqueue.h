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
//
// Text enters as Unicode and is encoded here, once, in the wire encoding
// (wireencoding.h: the client's own unless [Talvoro] WireEncoding says
// otherwise); from then on the queue holds bytes. The line limit, the cuts
// (never inside a UTF-8 character), the pacing and the quota all count the
// bytes that are sent. Names and channels as the server sent them go back
// as those bytes, so a command reaches exactly the account it names.
#pragma once

#include "serverquota.h"
#include "wireencoding.h"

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
    // Told of each line written to the connection, with the owner it was
    // queued with (the reply policy follows its own answers this way).
    std::function<void(const QByteArray& line, const QString& owner)> sent;

    // Cuts a reply at CR LF into lines and queues them; `whisper` sends them
    // to target (the name's bytes as the server sent them); `focusForm` marks
    // a channel answer to target, which gets the "name, " prefix while the
    // focus flag is on.
    void SendReply(const QString& text, bool whisper, const QByteArray& target,
                   bool focusForm = false, const QString& owner = {});
    // One line of text, encoded for the wire. Lines longer than the server
    // takes are cut into several (a whisper keeps its "/w name " in each
    // piece; a later piece of said text never starts with "/").
    // `owner` tags chatter lines with who queued them (waitingFrom).
    void AddQueue(const QString& text, Priority priority = Priority::Normal, const QString& owner = {});
    void AddQueue(const char* text, Priority priority = Priority::Normal) {
        AddQueue(QString::fromUtf8(text), priority);
    }
    // Bytes in no particular encoding would go out as they are: say which
    // they are, text (AddQueue with a QString) or wire bytes (AddQueueWire).
    void AddQueue(const QByteArray&, Priority = Priority::Normal) = delete;
    // A line already in the wire's bytes: a command built from a name or a
    // channel as the server sent it (see wire()).
    void AddQueueWire(QByteArray bytes, Priority priority = Priority::Normal, const QString& owner = {});
    // Lines of `owner` still waiting (the line in flight not counted).
    int waitingFrom(const QString& owner) const;
    // The encoding lines go out in now, and text in it.
    WireEncoding encoding() const;
    QByteArray wire(const QString& text) const { return encodeWire(text, encoding()); }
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
        WireEncoding encoding = WireEncoding::Windows1252; // of text, for the console
        QString owner;
    };
    void queueBytes(QByteArray text, Priority priority, WireEncoding encoding, const QString& owner = {});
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
