#include "zorvabinding.h"

#include "robotcontext.h"
#include "wiretext.h"

#include <QDir>
#include <QFileInfo>

namespace talvoro::talk {

ZorvaBinding::ZorvaBinding(RobotContext& context) : ctx_(context) {}

QString ZorvaBinding::personalityFolder(QString& botType) const {
    replaceASCII(botType);
    return QDir(ctx_.homeDir)
        .filePath(QStringLiteral("BotType/") + fromCp1252(lowerCodePage(toCp1252(botType))));
}

bool ZorvaBinding::initZorva(QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        aiml_.reset();
        return false;
    };
    QString why;
    aiml_ = createEngine ? createEngine(&why) : nullptr;
    if (!aiml_)
        return fail(why.isEmpty() ? QStringLiteral("The chat engine could not be created.") : why);

    const QString folder = personalityFolder(ctx_.settings.botType);
    // The engine opens its files relative to the current folder.
    if (!QFileInfo(folder).isDir() || !QDir::setCurrent(folder))
        return fail(QStringLiteral("The personality folder %1 does not exist.").arg(folder));

    int32_t ok = 0;
    aiml_->initialize("data\\zorva.ini", &ok);
    if (ok == 0) {
        ctx_.view.messageBox(QStringLiteral("Bad initialization filename"));
        return true;
    }
    ok = 0;
    aiml_->loadvars("log\\localuser.txt", &ok);
    if (ok == 0) {
        ctx_.view.messageBox(QStringLiteral("Bad user filename"));
        return true;
    }
    QByteArray primed;
    aiml_->respond("User", &primed);
    showNotices();
    return true;
}

void ZorvaBinding::showNotices() {
    QString text;
    while (aiml_ && aiml_->takeNotice(&text))
        ctx_.console.writeFadeLine(QStringLiteral("[BOT] Chat engine: ") + text, 220, 220, 120);
}

QByteArray ZorvaBinding::replaceASCII(QByteArray& text) {
    QByteArray out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto b = uchar(ch);
        if (b <= 30 || (b >= 201 && b <= 254))
            continue;
        if (ch == '\\' || ch == '/' || ch == ':' || ch == '^' || ch == '~')
            continue;
        out.append(ch);
    }
    text = trimSpaces(out);
    return text;
}

QString ZorvaBinding::replaceASCII(QString& text) {
    QByteArray bytes = toCp1252(text);
    text = fromCp1252(replaceASCII(bytes));
    return text;
}

QByteArray ZorvaBinding::returnChat(QByteArray& text) {
    replaceASCII(text);
    text.replace("its ", "it's ");
    if (text.size() <= 4 && text.contains('-'))
        return {};
    if (text.size() <= 1)
        return {};
    if (uchar(text[0]) < '0')
        return {};
    const QByteArray lower = lowerCodePage(text);
    if (lower.contains("uptime") || lower.contains("now playing") || lower.contains("winamp"))
        return {};
    if (!aiml_)
        return {};

    QByteArray reply;
    aiml_->respond(text, &reply);
    showNotices();
    // A member that reports "not done" leaves its result empty.
    QByteArray stripped;
    aiml_->stripurl(reply, &stripped);
    reply = lowerCodePage(stripped);
    replaceASCII(reply);
    return cleanReply(reply);
}

QByteArray ZorvaBinding::cleanReply(QByteArray text) {
    static const std::pair<const char*, const char*> steps[] = {
        {"<", ""},         {">", ""},    {"br /", " "}, {"/", ""},   {"your .", "you."},
        {" : memory", ""}, {",", ", "},  {".", ". "},   {"?", "? "}, {"!", "! "},
        {"  ", " "},       {", .", "."}, {" .", "."},
    };
    for (const auto& [from, to] : steps)
        text.replace(from, to);
    text.replace(QByteArray(1, '\0'), QByteArray());
    if (text.contains("you mean")) {
        text.replace("\"", "");
        text.replace("i think you mean it's or it is not its.", "");
        text = trimSpaces(text);
    }
    return text;
}

} // namespace talvoro::talk
