#include "commandrunner.h"

#include "outgoingqueue.h"
#include "robotcontext.h"
#include "wiretext.h"
#include "zorvabinding.h"

#include <QFileInfo>

#ifndef TALVORO_VERSION
#define TALVORO_VERSION "0.0.0"
#endif

namespace talvoro::talk {

CommandRunner::CommandRunner(RobotContext& context, OutgoingQueue& queue, ZorvaBinding& binding)
    : ctx_(context), queue_(queue), binding_(binding) {}

QByteArray CommandRunner::versionLine() {
    return QByteArrayLiteral("Talvoro " TALVORO_VERSION ", an AIML chat robot.");
}

void CommandRunner::RunCommand(const QByteArray& text) {
    // The arguments keep the space that separated them from the word.
    const qsizetype space = text.indexOf(' ');
    const QByteArray word = lowerCodePage(space < 0 ? text : text.left(space));
    const QByteArray args = space < 0 ? QByteArray() : text.mid(space);

    if (word == "join")
        queue_.AddQueue("/j " + args);
    else if (word == "quit")
        ctx_.view.closeProgram();
    else if (word == "ignore")
        queue_.AddQueue("/ignore " + args);
    else if (word == "unignore")
        queue_.AddQueue("/unignore " + args);
    else if (word == "say")
        queue_.AddQueue(trimSpaces(args, false));
    else if (word == "rejoin") {
        queue_.AddQueue("/j zorva");
        queue_.AddQueue("/j " + ctx_.connections[0].Channel);
    } else if (word == "focus")
        ctx_.settings.useFocus = !ctx_.settings.useFocus;
    else if (word == "start")
        ctx_.settings.operate = true;
    else if (word == "stop")
        ctx_.settings.operate = false;
    else if (word == "cq")
        queue_.ClearQueue();
    else if (word == "bottype")
        changeBotType(args);
    else if (word == "ver")
        queue_.AddQueue(versionLine());
    else if (word == "disconnect" && disconnect)
        disconnect();
}

void CommandRunner::changeBotType(const QByteArray& arguments) {
    const QString name = fromCp1252(trimSpaces(arguments));
    QString cleaned = name;
    const QString folder = binding_.personalityFolder(cleaned);
    // Only a plain folder name below BotType/ may be chosen.
    if (cleaned.isEmpty() || cleaned == "." || cleaned == ".." || !QFileInfo(folder).isDir()) {
        ctx_.console.writeFadeLine(
            QStringLiteral("[BOT] The personality \"%1\" does not exist.").arg(name), 255, 100,
            100);
        return;
    }
    ctx_.settings.botType = name;
    ctx_.store.writeSetting(QStringLiteral("Commands"), QStringLiteral("BotType"), name);
    binding_.exitZorva();
    QString error;
    if (binding_.initZorva(&error))
        ctx_.console.writeFadeLine(
            QStringLiteral("[BOT] Personality changed to \"%1\".").arg(cleaned), 120, 220, 120);
    else
        ctx_.console.writeFadeLine(QStringLiteral("[BOT] ") + error, 255, 100, 100);
}

} // namespace talvoro::talk
