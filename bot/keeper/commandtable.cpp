#include "commandtable.h"

namespace talvoro::keeper {

const QList<CommandInfo>& CommandTable::all() {
    static const QList<CommandInfo> table = {
        {"seen", 1, false, "seen NAME"},
        {"whois", 10, false, "whois NAME"},
        {"kick", 20, false, "kick NAME [reason]"},
        {"ban", 40, false, "ban NAME|MASK [reason] [duration: 30m, 2h, 7d]"},
        {"unban", 40, false, "unban NAME|MASK"},
        {"bans", 20, false, "bans"},
        {"undo", 20, false, "undo"},
        {"shitadd", 60, false, "shitadd NAME|MASK [reason]"},
        {"shitdel", 60, false, "shitdel NAME|MASK"},
        {"shitlist", 20, false, "shitlist"},
        {"safeadd", 60, false, "safeadd NAME|MASK"},
        {"safedel", 60, false, "safedel NAME|MASK"},
        {"safelist", 20, false, "safelist"},
        {"padd", 60, false, "padd PHRASE"},
        {"pdel", 60, false, "pdel PHRASE"},
        {"phrases", 20, false, "phrases"},
        {"protect", 60, false, "protect on|off|preview"},
        {"greet", 80, false, "greet on|off|TEXT"},
        {"idle", 80, false, "idle on|off|MINUTES|TEXT"},
        {"add", 80, false, "add NAME RANK [FLAGS]"},
        {"rem", 80, false, "rem NAME"},
        // The robot's own commands.
        {"join", 200, true, nullptr},
        {"quit", 200, true, nullptr},
        {"ignore", 200, true, nullptr},
        {"unignore", 200, true, nullptr},
        {"say", 200, true, nullptr},
        {"rejoin", 200, true, nullptr},
        {"focus", 200, true, nullptr},
        {"start", 200, true, nullptr},
        {"stop", 200, true, nullptr},
        {"cq", 200, true, nullptr},
        {"bottype", 200, true, nullptr},
        {"ver", 200, true, nullptr},
        {"disconnect", 200, true, nullptr},
    };
    return table;
}

CommandTable::CommandTable() = default;

void CommandTable::override(const QHash<QString, int>& ranks) { ranks_ = ranks; }

const CommandInfo* CommandTable::find(const QString& word) const {
    for (const CommandInfo& c : all())
        if (word == QLatin1String(c.word))
            return &c;
    return nullptr;
}

int CommandTable::leastRank(const CommandInfo& command) const {
    return ranks_.value(QLatin1String(command.word), command.rank);
}

} // namespace talvoro::keeper
