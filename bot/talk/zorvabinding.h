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

    // The folder the engine starts in for a bot type (cleaned, lower case).
    QString personalityFolder(QString& botType) const;

    // The reply to one user line, or "" when the line gets none. `text` is
    // left holding the line as cleaned for the engine.
    QByteArray returnChat(QByteArray& text);

    static QByteArray replaceASCII(QByteArray& text);
    static QString replaceASCII(QString& text);
    static QByteArray cleanReply(QByteArray text);

  private:
    // Puts the engine's notices for the operator on the console.
    void showNotices();

    RobotContext& ctx_;
    std::unique_ptr<EngineObject> aiml_;
};

} // namespace talvoro::talk
