#include "replypolicy.h"

#include "codepage.h"
#include "outgoingqueue.h"
#include "replyshaping.h"
#include "robotcontext.h"
#include "userflags.h"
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
      convo_(context.timers.createTimer()), guard_(context.ticks, context.timers, context.console) {
    guard_.setAnswersPerMinute(config_.answersPerMinute);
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

QString ReplyPolicy::chatterKey(const ChatName& user) {
    return user.gateway.isEmpty() ? user.account : user.account + QLatin1Char('@') + user.gateway;
}

void ReplyPolicy::setConfig(TalkConfig config) {
    config_ = std::move(config);
    guard_.setAnswersPerMinute(config_.answersPerMinute);
}

void ReplyPolicy::lineSent(const QByteArray& line, const QString& owner) {
    if (owner.isEmpty())
        return;
    QByteArray text = line;
    if (text.startsWith("/w ")) {
        // What the chatter reads of a whisper: the text after "/w name ".
        const qsizetype space = text.indexOf(' ', 3);
        text = space < 0 ? QByteArray() : text.mid(space + 1);
    }
    guard_.said(owner, text);
}

bool ReplyPolicy::addressed(const QString& text) const {
    const ConnectionRecord& me = ctx_.connections[0];
    QStringList names;
    // The account the server knows the robot by, without a "#2".
    QString unique = decodeWireAs(me.UniqueName, ctx_.settings.wireEncoding);
    if (const qsizetype hash = unique.indexOf(QLatin1Char('#')); hash > 0)
        unique.truncate(hash);
    names << unique << decodeWireAs(me.Username, ctx_.settings.wireEncoding) << binding_.botName();
    for (const QString& raw : std::as_const(names)) {
        const QString name = raw.trimmed();
        if (name.isEmpty())
            continue;
        for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
            const qsizetype end = at + name.size();
            // A word of its own: "talvoro," names it, "talvorofan" does not.
            const bool before = at == 0 || !text[at - 1].isLetterOrNumber();
            const bool after = end >= text.size() || !text[end].isLetterOrNumber();
            if (before && after)
                return true;
        }
    }
    return false;
}

bool ReplyPolicy::mayAnswer(const ChatName& user, QByteArray& text, uint32_t flags, bool whisper) {
    if (!whisper && config_.answer == AnswerMode::Whispers)
        return false;
    const WireEncoding encoding = ctx_.settings.wireEncoding;
    if (!whisper && config_.answer == AnswerMode::Addressed) {
        const QByteArray trigger = toCp1252(ctx_.settings.trigger);
        if (!trigger.isEmpty() && text.startsWith(trigger)) {
            // Talk after the trigger that was no command is meant for the robot.
            qsizetype from = trigger.size();
            while (from < text.size() && text[from] == ' ')
                ++from;
            text = text.mid(from);
        } else if (!addressed(decodeWireAs(text, encoding))) {
            return false;
        }
    }
    if (config_.isListedRobot(user.account, user.gateway) || (flags & userflags::kSquelched))
        return false;
    if (silenced && silenced(user))
        return false;
    return guard_.heard(chatterKey(user), user.shown, whisper, text) == LoopGuard::Verdict::Answer;
}

void ReplyPolicy::ReplyToTalk(const ChatName& speaker, const QByteArray& wireText, uint32_t flags) {
    if (joined_->isActive() || !ctx_.settings.operate)
        return;
    QByteArray text = wireText;
    if (!mayAnswer(speaker, text, flags, false))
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
    answer(speaker, text, false);
}

void ReplyPolicy::ReplyToWhisper(const ChatName& speaker, const QByteArray& wireText, uint32_t flags) {
    if (joined_->isActive() || !ctx_.settings.operate)
        return;
    QByteArray text = wireText;
    if (!mayAnswer(speaker, text, flags, true))
        return;
    const uint32_t now = ctx_.ticks.tickCount();
    if (tooSoon(times_.hasWhisperReply, times_.LastWhisperReplyTick, now, kWhisperSpacing))
        return;
    times_.LastWhisperReplyTick = now;
    times_.hasWhisperReply = true;
    answer(speaker, text, true);
}

void ReplyPolicy::answer(const ChatName& speaker, const QByteArray& wireText, bool whisper) {
    // A sentence said twice in a row is answered once.
    const QByteArray text = dropRepeatedSentences(wireText);
    auto send = [&](const QString& reply, const QByteArray& target) {
        const QString once = dropRepeatedSentences(reply);
        if (once.isEmpty())
            return;
        queue_.SendReply(once, whisper, target, !whisper, guard_.answered(chatterKey(speaker), whisper));
    };
    EngineObject* engine = binding_.AIML();
    if (binding_.standardMode() && engine) {
        // The name stays as the server sent it; the engine gets it in Unicode.
        engine->setUserNameText(ZorvaBinding::cleanName(speaker.shown));
        send(binding_.returnChatText(text), speaker.wire);
        return;
    }
    // The native dialect reads and answers Windows-1252.
    QByteArray name = binding_.codePageText(speaker.wire);
    ZorvaBinding::replaceASCII(name);
    if (!engine)
        return;
    engine->setUserName(name);
    QByteArray line = binding_.codePageText(text);
    // The focus prefix names the chatter as the engine knew them; a whisper
    // goes back to the name as the server sent it.
    send(fromCp1252(binding_.returnChat(line)), whisper ? speaker.wire : queue_.wire(fromCp1252(name)));
}

} // namespace talvoro::talk
