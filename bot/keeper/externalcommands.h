// Commands that come from outside the keeper (the scripting host): each word
// with its least rank, a help line and the function that answers it. They
// sit beside the built-in table: a word the built-in table or another owner
// already has is refused, and "help" lists both.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace talvoro::keeper {

class CommandTable;

// Who gave an outside command.
struct CommandCaller {
    enum class Via { Talk, Whisper, Operator };
    QString name;    // as the server showed it; "" for the operator
    QByteArray wire; // the name's bytes as the server sent them (a later whisper goes to them)
    QString account; // the key the lists compare; "operator" for the operator
    int rank = 0;
    Via via = Via::Operator;
};

struct ExternalCommand {
    QString word;  // lower case
    int rank = 0;  // least rank
    QString help;  // one line
    QString owner; // e.g. "script:trivia"
    // The answer, sent the way a built-in command's answer goes; "" = none.
    std::function<QString(const CommandCaller&, const QStringList& args)> run;
};

class ExternalCommands {
  public:
    static constexpr int kLongestWord = 24;

    // False with the reason when the word is malformed or taken.
    bool add(ExternalCommand command, const CommandTable& builtIn, QString* why);
    void removeOwner(const QString& owner);
    const ExternalCommand* find(const QString& word) const;
    // A command of rank 0: open to callers without a rank too.
    bool openToAll(const QString& word) const {
        const ExternalCommand* c = find(word);
        return c && c->rank <= 0;
    }
    const QList<ExternalCommand>& all() const { return commands_; }

    // "help": the words a caller of this rank may use, built-in and outside.
    QString helpLine(const CommandTable& builtIn, int rank) const;
    // "help WORD": that command's line; "" when no such command.
    QString helpFor(const CommandTable& builtIn, const QString& word) const;

  private:
    QList<ExternalCommand> commands_;
};

} // namespace talvoro::keeper
