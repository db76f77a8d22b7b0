// The [Clan] section of Config.ini, read when the robot starts and on every
// reload, and the least ranks of the clan, friends, profile and mail
// commands (the keeper's [Keeper] Ranks= may give any of them another).
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace talvoro {
class SettingsStore;
}

namespace talvoro::community {

struct CommunityConfig {
    // Said in the channel when a clan member comes online; %user is the
    // member's name. "" (the default) greets nobody.
    QString greet;
    // Accounts whose clan invitations the robot accepts (keys as the keeper's
    // lists compare them); every other invitation is declined. Empty: none.
    QStringList acceptFrom;

    static CommunityConfig read(SettingsStore& store);
};

struct CommunityCommand {
    const char* word;
    int rank;
    const char* usage;
};

// The commands and their least ranks by default. "setmotd" is no command of
// its own: it is the least rank for "motd TEXT".
const QList<CommunityCommand>& communityCommands();
inline constexpr int kSetMotdRank = 60;

} // namespace talvoro::community
