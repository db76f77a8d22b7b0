#include "conversation.h"

#include "robotcontext.h"
#include "talkconfig.h"
#include "wiretext.h"

namespace talvoro::talk {

Conversation::Conversation(RobotContext& context)
    : binding(context), queue(context), policy(context, times, binding, queue),
      commands(context, queue, binding), events(context, times, policy, commands),
      ctx_(context) {
    // The policy follows its own answers onto the wire.
    queue.sent = [this](const QByteArray& line, const QString& owner) { policy.lineSent(line, owner); };
}

void Conversation::readSettings() {
    policy.setConfig(TalkConfig::read(ctx_.store, &ctx_.console));
}

void Conversation::runCommand(const QString& text) {
    commands.RunCommandText(text);
}

void Conversation::sendReply(const QString& text, bool whisper, const QString& target) {
    queue.SendReply(text, whisper, queue.wire(target));
}

bool Conversation::restartEngine(QString* error) {
    binding.exitZorva();
    QString why;
    if (binding.initZorva(&why))
        return true;
    // The caller shows its own message box; the console says what went wrong.
    ctx_.console.writeFadeLine(QStringLiteral("[BOT] ") + why, 255, 100, 100);
    if (error)
        *error = why;
    return false;
}

QString Conversation::replaceAscii(const QString& text) {
    QString copy = text;
    return ZorvaBinding::replaceASCII(copy);
}

} // namespace talvoro::talk
