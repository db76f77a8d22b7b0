// The one outgoing queue: everything the robot says, whispers or commands is
// sent from here, one line at a time, each followed by a wait that grows with
// the line's length, the previous line's length and a burst counter, so the
// robot stays under the server's flood limit. The view's queue list mirrors
// the lines; the head is the line in flight while its wait runs.
#pragma once

#include <QByteArray>
#include <QList>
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
    // Frames and writes one SID_CHATCOMMAND (0x0E) with the text on a connection.
    using SendChatCommand = std::function<void(const QByteArray& text, uint16_t index)>;

    explicit OutgoingQueue(RobotContext& context);
    ~OutgoingQueue();

    SendChatCommand sendChatCommand;

    // Cuts a reply into lines and queues them; `whisper` sends them to
    // target; `focusForm` marks a channel answer to target, which gets the
    // "name, " prefix while the focus flag is on.
    void SendReply(const QByteArray& text, bool whisper, const QByteArray& target,
                   bool focusForm = false);
    void AddQueue(QByteArray text);
    void SendNext();
    void OnQueueTimer();
    // Milliseconds to wait after sending text; the counter-only form just
    // adds a burst credit.
    uint32_t QueueDelay(bool counterOnly, const QByteArray& text);
    void ClearQueue();

    const QList<QByteArray>& lines() const { return queue_; }
    bool busy() const { return busy_; }
    int sentCount() const { return sent_; }
    uint8_t burstCount() const { return burstCount_; }
    void setBurstCount(uint8_t count) { burstCount_ = count; }

  private:
    RobotContext& ctx_;
    std::unique_ptr<Timer> timer_;
    QList<QByteArray> queue_;
    bool busy_ = false;
    bool headInFlight_ = false; // false once a clear took the sent line away
    int sent_ = 0;
    uint8_t burstCount_ = 0;
    uint32_t burstBase_ = 0;
    uint16_t previousLength_ = 0;
};

} // namespace talvoro::talk
