#include "externalcommands.h"

#include "commandtable.h"

#include <QRegularExpression>
#include <algorithm>

namespace talvoro::keeper {

bool ExternalCommands::add(ExternalCommand command, const CommandTable& builtIn, QString* why) {
    static const QRegularExpression wordRule(QStringLiteral("^[a-z0-9_-]{1,%1}$").arg(kLongestWord));
    command.word = command.word.toLower();
    if (!wordRule.match(command.word).hasMatch()) {
        *why = QStringLiteral("a command is 1 to %1 letters, digits, '_' or '-'").arg(kLongestWord);
        return false;
    }
    if (command.word == QLatin1String("help") || builtIn.find(command.word)) {
        *why = QStringLiteral("'%1' is a built-in command").arg(command.word);
        return false;
    }
    if (const ExternalCommand* had = find(command.word)) {
        *why = QStringLiteral("'%1' is already a command of %2").arg(command.word, had->owner);
        return false;
    }
    command.rank = std::clamp(command.rank, 0, 200);
    commands_.append(std::move(command));
    return true;
}

void ExternalCommands::removeOwner(const QString& owner) {
    commands_.removeIf([&](const ExternalCommand& c) { return c.owner == owner; });
}

const ExternalCommand* ExternalCommands::find(const QString& word) const {
    for (const ExternalCommand& c : commands_)
        if (c.word == word)
            return &c;
    return nullptr;
}

QString ExternalCommands::helpLine(const CommandTable& builtIn, int rank) const {
    QStringList words;
    for (const CommandInfo& c : CommandTable::all())
        if (rank >= builtIn.leastRank(c))
            words.append(QLatin1String(c.word));
    for (const ExternalCommand& c : commands_)
        if (rank >= c.rank)
            words.append(c.word);
    if (words.isEmpty())
        return QStringLiteral("No commands for rank %1.").arg(rank);
    return QStringLiteral("Commands: ") + words.join(QStringLiteral(", ")) +
           QStringLiteral(". \"help WORD\" tells more.");
}

QString ExternalCommands::helpFor(const CommandTable& builtIn, const QString& word) const {
    if (const CommandInfo* c = builtIn.find(word))
        return QStringLiteral("%1 (rank %2)").arg(c->usage ? QLatin1String(c->usage) : QLatin1String(c->word))
            .arg(builtIn.leastRank(*c));
    if (const ExternalCommand* c = find(word))
        return QStringLiteral("%1 (rank %2, %3)%4")
            .arg(c->word)
            .arg(c->rank)
            .arg(c->owner, c->help.isEmpty() ? QString() : QStringLiteral(": ") + c->help);
    return QString();
}

} // namespace talvoro::keeper

// ---- the keeper's side ----------------------------------------------------------------
// Kept here, beside the table, so the keeper's own files only consult it.

#include "keeper.h"
#include "names.h"
#include "robotcontext.h"
#include "wiretext.h"

namespace talvoro::keeper {

bool Keeper::runExternal(const Caller& c, const QString& word, const QStringList& words) {
    if (word == QLatin1String("help")) {
        if (c.rank <= 0)
            return false;
        const QString line = words.isEmpty() ? external_.helpLine(table_, c.rank)
                                             : external_.helpFor(table_, words[0].toLower());
        answer(c, line.isEmpty() ? QStringLiteral("No command %1.").arg(words[0]) : line);
        return true;
    }
    const ExternalCommand* cmd = external_.find(word);
    if (!cmd)
        return false;
    if (c.rank < cmd->rank) {
        answer(c, QStringLiteral("%1 needs rank %2; yours is %3.").arg(word).arg(cmd->rank).arg(c.rank));
        return true;
    }
    CommandCaller caller;
    caller.name = c.via == Via::Operator ? QString() : c.name.shown;
    caller.wire = c.via == Via::Operator ? QByteArray() : c.name.wire;
    caller.account = c.key;
    caller.rank = c.rank;
    caller.via = c.via == Via::Whisper    ? CommandCaller::Via::Whisper
                 : c.via == Via::Operator ? CommandCaller::Via::Operator
                                          : CommandCaller::Via::Talk; // a bridged caller answers where it asked

    // The function may remove commands (a script reloading): keep our own copy.
    const auto run = cmd->run;
    const QString text = run ? run(caller, words) : QString();
    if (!text.isEmpty())
        answer(c, text);
    return true;
}

std::optional<QString> Keeper::moderate(const QString& action, const QString& name, const QString& reason,
                                        const QString& actor) {
    const QString key = store::normalizeName(name);
    if (key.isEmpty() || store::isMask(name))
        return QStringLiteral("%1 takes one name").arg(action);
    // A script names users exactly: no forgiving of trailing punctuation.
    const Member* here = member(name);
    const bool present = here != nullptr;
    const ChatName target = present ? here->name : typedName(name);
    const store::Standing s = present ? standing(here->name) : standing(name);
    if (s.master)
        return QStringLiteral("%1 is the master").arg(name);
    if (s.safe)
        return QStringLiteral("%1 is safe").arg(name);
    Caller c;
    c.key = actor;
    c.rank = config_.protectRank;
    c.via = Via::Operator;
    QString why;
    if (!mayActOn(c, key, false, &why)) {
        if (!why.startsWith(QLatin1String("That")))
            why = QStringLiteral("%1 has rank %2, at or above the protected rank %3")
                      .arg(name).arg(rankCovered(key, false)).arg(config_.protectRank);
        return why;
    }
    if (action == QLatin1String("kick")) {
        if (!present)
            return QStringLiteral("%1 is not here").arg(name);
        if (!powers_.kick)
            return QStringLiteral("I have no ops here");
        enforce(target, Want::Kick, reason, actor, std::nullopt, true);
    } else if (action == QLatin1String("ban")) {
        if (!powers_.ban && !(present && powers_.kick))
            return QStringLiteral("I have no ops here");
        enforce(target, Want::Ban, reason, actor, std::nullopt, present);
    } else if (action == QLatin1String("unban")) {
        if (!powers_.ban)
            return QStringLiteral("I have no ops here");
        if (s.banned)
            return QStringLiteral("%1 is on the ban list; only a ranked user may lift it").arg(name);
        sendUnban(key, actor, std::nullopt);
    } else {
        return QStringLiteral("no action %1").arg(action);
    }
    return std::nullopt;
}

namespace {
int rankIn(const store::Standing& s) { return s.master ? store::UserList::kMasterRank : s.rank; }
} // namespace

int Keeper::rankOf(const QString& name) const { return rankIn(standing(name)); }

int Keeper::rankOf(const ChatName& name) const { return rankIn(standing(name)); }

} // namespace talvoro::keeper
