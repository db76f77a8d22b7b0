// The channel keeper's settings from the [Keeper] section of Config.ini,
// read when the keeper starts and on every reload. Missing or unusable
// values give the defaults below.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

namespace talvoro {
class SettingsStore;
}

namespace talvoro::keeper {

struct FloodRules {
    int lines = 5;           // more lines than this inside the window is a flood
    int bytes = 600;         // or more bytes than this
    int windowSeconds = 8;
    int decaySeconds = 120;  // one strike forgotten per this many seconds
};

struct KeeperConfig {
    bool enabled = false;
    FloodRules flood;
    bool floodOn = true;
    int protectRank = 1;     // protection never acts on ranks at or above this
    int idleKickMinutes = 0; // 0 = no idle kick
    int seenLimit = 5000;    // users remembered in total
    int seenLineLength = 120;
    int answerTimeoutSeconds = 10; // wait for the server's answer to a kick or ban
    QHash<QString, int> ranks;     // command -> least rank, from Ranks=

    // Kept by the greet and idle commands.
    bool greet = false;
    QString greetText;
    bool idle = false;
    int idleMinutes = 10;
    QString idleText;

    static KeeperConfig read(SettingsStore& store);

    // The range each [Keeper] number may take: read() keeps the default for a
    // value outside it, the Settings page refuses one.
    struct NumberRule {
        const char* key;
        int lowest;
        int highest;
    };
    static const QList<NumberRule>& numberRules();
    static const NumberRule* numberRule(const QString& key);
    // "say:50 kick:40" as read() takes it: word -> least rank.
    static QHash<QString, int> parseRanks(const QString& text);
};

} // namespace talvoro::keeper
