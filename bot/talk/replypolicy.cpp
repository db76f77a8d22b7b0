#include "replypolicy.h"

#include "outgoingqueue.h"
#include "robotcontext.h"
#include "wiretext.h"
#include "zorvabinding.h"

namespace talvoro::talk {

namespace {
constexpr uint32_t kTalkSpacing = 3000;
constexpr uint32_t kWhisperSpacing = 2500;

// Wrap-safe "now < last + spacing"; a time never set blocks nothing.
bool tooSoon(bool hasLast, uint32_t last, uint32_t now, uint32_t spacing) {
    return hasLast && ticksSince(now, last) < spacing;
}
} // namespace

ReplyPolicy::ReplyPolicy(RobotContext& context, ChatTimes& times, ZorvaBinding& binding,
                         OutgoingQueue& queue)
    : ctx_(context), times_(times), binding_(binding), queue_(queue),
      joined_(context.timers.createTimer()), focus_(context.timers.createTimer()),
      convo_(context.timers.createTimer()) {
    joined_->setInterval(1000);
    focus_->setInterval(10000);
    convo_->setInterval(20000);
    joined_->setCallback([this] {
        // The channel entry itself counts as a burst of output.
        queue_.QueueDelay(true, {});
        joined_->stop();
    });
    focus_->setCallback([this] { focusFree_ = true; });
    convo_->setCallback([this] { focusFree_ = true; });
}

ReplyPolicy::~ReplyPolicy() = default;

void ReplyPolicy::restartFocusTimer() {
    focus_->stop();
    focus_->start();
}

void ReplyPolicy::onChannelEntered() {
    if (!joined_->isActive())
        joined_->start();
    restartFocusTimer();
}

void ReplyPolicy::onLegacyChatEntered() {
    if (!convo_->isActive())
        convo_->start();
    focusFree_ = true;
}

void ReplyPolicy::ReplyToTalk(const ChatName& speaker, const QByteArray& text) {
    if (joined_->isActive() || !ctx_.settings.operate)
        return;
    const uint32_t now = ctx_.ticks.tickCount();
    if (!ctx_.settings.useFocus &&
        tooSoon(times_.hasTalkReply, times_.LastTalkReplyTick, now, kTalkSpacing))
        return;

    const QByteArray lower = lowerCodePage(text);
    if (focusFree_ || !ctx_.settings.useFocus ||
        lower.contains(lowerCodePage(ctx_.connections[0].Username)) || lower.contains("z0rva") ||
        lower.contains("zorva"))
        focusUser_ = speaker.wire;
    restartFocusTimer();
    focusFree_ = false;

    times_.LastTalkReplyTick = now;
    times_.hasTalkReply = true;
    EngineObject* engine = binding_.AIML();
    if (binding_.standardMode() && engine) {
        // The name stays as the server sent it; the engine gets it in Unicode.
        engine->setUserNameText(ZorvaBinding::cleanName(speaker.shown));
        queue_.SendReply(binding_.returnChatText(text), false, speaker.wire, true);
        return;
    }
    // The native dialect reads and answers Windows-1252.
    QByteArray name = binding_.codePageText(speaker.wire);
    ZorvaBinding::replaceASCII(name);
    if (!engine)
        return;
    engine->setUserName(name);
    QByteArray line = binding_.codePageText(text);
    // The focus prefix names the chatter as the engine knew them.
    queue_.SendReply(fromCp1252(binding_.returnChat(line)), false, queue_.wire(fromCp1252(name)), true);
}

void ReplyPolicy::ReplyToWhisper(const ChatName& speaker, const QByteArray& text) {
    if (joined_->isActive() || !ctx_.settings.operate)
        return;
    const uint32_t now = ctx_.ticks.tickCount();
    if (tooSoon(times_.hasWhisperReply, times_.LastWhisperReplyTick, now, kWhisperSpacing))
        return;
    times_.LastWhisperReplyTick = now;
    times_.hasWhisperReply = true;

    EngineObject* engine = binding_.AIML();
    if (binding_.standardMode() && engine) {
        engine->setUserNameText(ZorvaBinding::cleanName(speaker.shown));
        queue_.SendReply(binding_.returnChatText(text), true, speaker.wire);
        return;
    }
    QByteArray name = binding_.codePageText(speaker.wire);
    ZorvaBinding::replaceASCII(name);
    if (!engine)
        return;
    engine->setUserName(name);
    QByteArray line = binding_.codePageText(text);
    queue_.SendReply(fromCp1252(binding_.returnChat(line)), true, speaker.wire);
}

} // namespace talvoro::talk
