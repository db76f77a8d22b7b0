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

namespace {
QString withoutLeadingSpaces(const QString& text) {
    qsizetype from = 0;
    while (from < text.size() && text[from] == u' ')
        ++from;
    return text.mid(from);
}
} // namespace

void CommandRunner::RunCommand(const QByteArray& wireText) {
    RunCommandText(decodeWireAs(wireText, ctx_.settings.wireEncoding));
}

void CommandRunner::RunCommandText(const QString& text) {
    // The arguments keep the space that separated them from the word.
    const qsizetype space = text.indexOf(u' ');
    const QString word = (space < 0 ? text : text.left(space)).toLower();
    const QString args = space < 0 ? QString() : text.mid(space);

    if (word == u"join")
        queue_.AddQueue("/j " + args);
    else if (word == u"quit")
        ctx_.view.closeProgram();
    else if (word == u"ignore")
        queue_.AddQueue("/ignore " + args);
    else if (word == u"unignore")
        queue_.AddQueue("/unignore " + args);
    else if (word == u"say")
        queue_.AddQueue(withoutLeadingSpaces(args));
    else if (word == u"rejoin") {
        // Out and back into the channel the robot is in (as the server named
        // it); before it entered any, into its home channel.
        const QByteArray channel = ctx_.connections[0].Channel;
        queue_.AddQueue("/j zorva");
        if (channel.isEmpty())
            queue_.AddQueue("/j " + ctx_.store.readSetting(QStringLiteral("Talvoro"), QStringLiteral("Home")));
        else
            queue_.AddQueueWire("/j " + channel);
    } else if (word == u"focus")
        ctx_.settings.useFocus = !ctx_.settings.useFocus;
    else if (word == u"start")
        ctx_.settings.operate = true;
    else if (word == u"stop")
        ctx_.settings.operate = false;
    else if (word == u"cq")
        queue_.ClearQueue();
    else if (word == u"bottype")
        changeBotType(args);
    else if (word == u"ver")
        queue_.AddQueue(QString::fromLatin1(versionLine()));
    else if (word == u"disconnect" && disconnect)
        disconnect();
}

void CommandRunner::changeBotType(const QString& arguments) {
    QString name = withoutLeadingSpaces(arguments);
    while (name.endsWith(u' '))
        name.chop(1);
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
