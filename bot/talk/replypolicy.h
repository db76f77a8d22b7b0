// When the robot answers, gate by gate: the join guard after a channel
// entry, the operate switch, the answer mode of [Talk] Answer (every line,
// only talk that names the robot, only whispers), whom it never answers
// (robots of [Talk] Robots, chatters the robot's account ignores, and
// whoever `silenced` names: the keeper's flooders and banned chatters), the
// loop guard against endless talk with another robot and its budget of
// answers per chatter (loopguard.h), and last the spacing between answers
// (3 s for talk unless the focus flag is on, 2.5 s for whispers). A line of
// several sentences gets one answer (replyshaping.h). Owns the conversation
// timers tmrJoined, tmrFocus and tmrConvo and the focus bookkeeping.
#pragma once

#include "chatevent.h"
#include "chattimes.h"
#include "loopguard.h"
#include "talkconfig.h"

#include <QByteArray>
#include <functional>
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
    // bytes as sent. `flags` are the user's flags the event carried.
    void ReplyToTalk(const ChatName& user, const QByteArray& text, uint32_t flags = 0);
    void ReplyToWhisper(const ChatName& user, const QByteArray& text, uint32_t flags = 0);

    // Set by the composition root: true when `user` gets no chat answers
    // (the keeper: a flooder, a banned chatter). Unset: nobody is silenced.
    std::function<bool(const ChatName& user)> silenced;

    void setConfig(TalkConfig config);
    const TalkConfig& config() const { return config_; }
    LoopGuard& loopGuard() { return guard_; }
    // A line the queue wrote, with the owner it was queued with.
    void lineSent(const QByteArray& line, const QString& owner);
    // The key the guard follows a chatter by.
    static QString chatterKey(const ChatName& user);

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
    // The gates every answer passes before the spacing; `text` is the line
    // as it reaches the engine (without a trigger that addressed the robot).
    bool mayAnswer(const ChatName& user, QByteArray& text, uint32_t flags, bool whisper);
    bool addressed(const QString& text) const;
    void answer(const ChatName& user, const QByteArray& text, bool whisper);

    RobotContext& ctx_;
    ChatTimes& times_;
    ZorvaBinding& binding_;
    OutgoingQueue& queue_;
    std::unique_ptr<Timer> joined_;
    std::unique_ptr<Timer> focus_;
    std::unique_ptr<Timer> convo_;
    QByteArray focusUser_;
    bool focusFree_ = false;
    TalkConfig config_;
    LoopGuard guard_;
};

} // namespace talvoro::talk
