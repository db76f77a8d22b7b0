#include "conversation.h"

#include "wiretext.h"

namespace talvoro::talk {

Conversation::Conversation(RobotContext& context)
    : binding(context), queue(context), policy(context, times, binding, queue), commands(context, queue, binding),
      events(context, times, policy, commands, queue) {}

void Conversation::runCommand(const QString& text) { commands.RunCommand(toCp1252(text)); }

void Conversation::sendReply(const QString& text, bool whisper, const QString& target) {
    queue.SendReply(toCp1252(text), whisper, toCp1252(target));
}

bool Conversation::restartEngine(QString* error) {
    binding.exitZorva();
    return binding.initZorva(error);
}

QString Conversation::replaceAscii(const QString& text) {
    QString copy = text;
    return ZorvaBinding::replaceASCII(copy);
}

} // namespace talvoro::talk
