#include "zorvabinding.h"

#include "robotcontext.h"
#include "wiretext.h"

#include <QDir>
#include <QFile>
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
    standard_ = false;
    botName_.clear();
    QString why;
    aiml_ = createEngine ? createEngine(&why) : nullptr;
    if (!aiml_)
        return fail(why.isEmpty() ? QStringLiteral("The chat engine could not be created.") : why);

    const QString folder = personalityFolder(ctx_.settings.botType);
    // The engine opens its files relative to the current folder.
    if (!QFileInfo(folder).isDir() || !QDir::setCurrent(folder))
        return fail(QStringLiteral("The personality folder %1 does not exist: set [Commands] BotType in Config.ini "
                                   "to a folder of BotType/ (the shipped one is default).")
                        .arg(folder));

    QFile init(QStringLiteral("data/zorva.ini"));
    if (init.open(QIODevice::ReadOnly))
        standard_ = asksStandardMode(init.readAll());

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
    if (aiml_->botName(&botName_) != EngineObject::Done)
        botName_.clear();
    if (standard_) {
        QString primed;
        aiml_->respondText(QStringLiteral("User"), &primed);
        showNotices();
        return true;
    }
    QByteArray primed;
    aiml_->respond("User", &primed);
    showNotices();
    return true;
}

bool ZorvaBinding::asksStandardMode(const QByteArray& initFile) {
    // Read as the engine reads its init file: "#" starts a comment, spaces
    // and line ends go, the whole key "aimlmode" and the value "standard".
    bool standard = false;
    for (QByteArray line : initFile.split('\n')) {
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        line.replace(" ", "").replace("\r", "");
        const qsizetype eq = line.indexOf('=');
        if (eq >= 0 && line.left(eq) == "aimlmode")
            standard = line.mid(eq + 1) == "standard";
    }
    return standard;
}

QString ZorvaBinding::cleanName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar ch : name) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            continue;
        if (c == '\\' || c == '/' || c == ':' || c == '^' || c == '~')
            continue;
        out.append(ch);
    }
    return out.trimmed();
}

QString ZorvaBinding::cleanReplyText(const QString& text) {
    QString out;
    out.reserve(text.size());
    bool space = false;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        if (ch.isSpace() || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
            space = !out.isEmpty();
            continue;
        }
        if (c == '/' && (out.isEmpty() || space))
            continue; // a word may not start a server command
        if (space)
            out.append(u' ');
        space = false;
        out.append(ch);
    }
    return out;
}

QByteArray ZorvaBinding::codePageText(const QByteArray& wireText) const {
    return toCp1252(decodeWireAs(wireText, ctx_.settings.wireEncoding));
}

QString ZorvaBinding::returnChatText(const QByteArray& wireText) {
    QString text;
    for (QChar ch : decodeWireAs(wireText, ctx_.settings.wireEncoding)) {
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0))
            text.append(ch);
    }
    text = text.trimmed();
    // The same gates as the native road: tiny lines, lines that start with
    // punctuation (other robots' commands), players' status lines.
    if ((text.size() <= 4 && text.contains(u'-')) || text.size() <= 1 || text[0].unicode() < '0')
        return {};
    const QString lower = text.toLower();
    if (lower.contains(u"uptime") || lower.contains(u"now playing") || lower.contains(u"winamp"))
        return {};
    if (!aiml_)
        return {};
    QString reply;
    aiml_->respondText(text, &reply);
    QString stripped;
    aiml_->stripurlText(reply, &stripped);
    return cleanReplyText(stripped);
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
