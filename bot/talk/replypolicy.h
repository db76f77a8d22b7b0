// When the robot answers: the join guard after a channel entry, the operate
// switch and the spacing between answers (3 s for talk unless the focus flag
// is on, 2.5 s for whispers). Owns the conversation timers tmrJoined,
// tmrFocus and tmrConvo and the focus bookkeeping.
#pragma once

#include "chatevent.h"
#include "chattimes.h"

#include <QByteArray>
#include <memory>

namespace talvoro {
struct RobotContext;
class Timer;
} // namespace talvoro

namespace talvoro::talk {

class OutgoingQueue;
class ZorvaBinding;

class ReplyPolicy {
  public:
    ReplyPolicy(RobotContext& context, ChatTimes& times, ZorvaBinding& binding,
                OutgoingQueue& queue);
    ~ReplyPolicy();

    // `user` is the speaker as the event decoded it; answers address its
    // bytes as sent.
    void ReplyToTalk(const ChatName& user, const QByteArray& text);
    void ReplyToWhisper(const ChatName& user, const QByteArray& text);

    // A channel was entered: hold answers back for a second, restart tmrFocus.
    void onChannelEntered();
    // Chat was entered through the legacy logon.
    void onLegacyChatEntered();

    Timer& tmrJoined() { return *joined_; }
    Timer& tmrFocus() { return *focus_; }
    Timer& tmrConvo() { return *convo_; }
    const QByteArray& FocusUser() const { return focusUser_; }
    bool FocusFree() const { return focusFree_; }

  private:
    void restartFocusTimer();

    RobotContext& ctx_;
    ChatTimes& times_;
    ZorvaBinding& binding_;
    OutgoingQueue& queue_;
    std::unique_ptr<Timer> joined_;
    std::unique_ptr<Timer> focus_;
    std::unique_ptr<Timer> convo_;
    QByteArray focusUser_;
    bool focusFree_ = false;
};

} // namespace talvoro::talk
