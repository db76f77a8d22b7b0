// The binding to the chat engine: one engine object, started on the
// personality chosen by the bot type, and the shaping of user lines and
// engine replies into text fit for a Battle.net channel. One instance lives
// for the whole run; it owns the engine object (AIML) until exitZorva().
#pragma once

#include "engineobject.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace talvoro {
struct RobotContext;
}

namespace talvoro::talk {

class ZorvaBinding {
  public:
    // Puts the engine library in place, registers it and creates one engine
    // object. Returns null and fills *error when any of that fails.
    using CreateEngine = std::function<std::unique_ptr<EngineObject>(QString* error)>;

    explicit ZorvaBinding(RobotContext& context);

    CreateEngine createEngine;

    EngineObject* AIML() const { return aiml_.get(); }
    void setAIML(std::unique_ptr<EngineObject> engine) { aiml_ = std::move(engine); }

    // Creates and starts the engine on BotType/<bot type>. False (with a
    // reason in *error) when no engine object could be made or the
    // personality folder is missing; a bad init or variables file is shown
    // in a message box and still counts as started.
    bool initZorva(QString* error = nullptr);
    void exitZorva() { aiml_.reset(); }

    // The personality's name, as the engine gave it when it started; "" when none.
    const QString& botName() const { return botName_; }

    // The folder the engine starts in for a bot type (cleaned, lower case).
    QString personalityFolder(QString& botType) const;

    // The reply to one user line, or "" when the line gets none. `text` is
    // left holding the line as cleaned for the engine.
    QByteArray returnChat(QByteArray& text);

    static QByteArray replaceASCII(QByteArray& text);
    static QString replaceASCII(QString& text);
    static QByteArray cleanReply(QByteArray text);

    // A personality whose init file says aimlmode=standard answers standard
    // AIML in Unicode: the chatter's line and name reach it without loss
    // whatever the client's encoding, and its reply goes out as UTF-8. Read
    // at every start; the native dialect keeps the single-byte road above.
    bool standardMode() const { return standard_; }
    static bool asksStandardMode(const QByteArray& initFile);
    // The standard mode's reply to one line as it came on the wire (read by
    // the wire's rule); "" when it gets none.
    QString returnChatText(const QByteArray& wireText);
    // Wire bytes (a line, a name) for the native dialect, which reads
    // Windows-1252: read by the wire's rule, then written in the code page.
    QByteArray codePageText(const QByteArray& wireText) const;
    // A chatter's name for the engine: control characters and the native
    // road's path and markup characters (\ / : ^ ~) left out, letters of
    // every script kept, so a session key is the same in both modes.
    static QString cleanName(const QString& name);
    // A reply fit for the channel: one line, spaces collapsed, and no word
    // that starts with "/" (no line may become a server command).
    static QString cleanReplyText(const QString& text);

  private:
    // Puts the engine's notices for the operator on the console.
    void showNotices();

    RobotContext& ctx_;
    std::unique_ptr<EngineObject> aiml_;
    bool standard_ = false;
    QString botName_;
};

} // namespace talvoro::talk
