#include "keeperconfig.h"

#include "settingsstore.h"
#include "textroutines.h"

#include <QRegularExpression>
#include <cmath>

namespace talvoro::keeper {

namespace {

const QString kSection = QStringLiteral("Keeper");

int number(SettingsStore& store, const char* key, int fallback, int lowest, int highest) {
    const QString text = store.readSetting(kSection, QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return fallback;
    const double v = std::floor(lenientNumber(text));
    return (v >= lowest && v <= highest) ? int(v) : fallback;
}

bool flag(SettingsStore& store, const char* key, bool fallback) {
    const QString text = store.readSetting(kSection, QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return fallback;
    return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

} // namespace

KeeperConfig KeeperConfig::read(SettingsStore& store) {
    KeeperConfig c;
    c.enabled = flag(store, "Enabled", false);
    c.floodOn = flag(store, "Flood", true);
    c.flood.lines = number(store, "FloodLines", c.flood.lines, 1, 1000);
    c.flood.bytes = number(store, "FloodBytes", c.flood.bytes, 1, 1000000);
    c.flood.windowSeconds = number(store, "FloodSeconds", c.flood.windowSeconds, 1, 3600);
    c.flood.decaySeconds = number(store, "FloodDecaySeconds", c.flood.decaySeconds, 1, 86400);
    c.protectRank = number(store, "ProtectRank", c.protectRank, 1, 200);
    c.idleKickMinutes = number(store, "IdleKick", c.idleKickMinutes, 0, 10080);
    c.seenLimit = number(store, "SeenLimit", c.seenLimit, 10, 1000000);
    c.seenLineLength = number(store, "SeenLineLength", c.seenLineLength, 0, 500);
    c.answerTimeoutSeconds = number(store, "AnswerSeconds", c.answerTimeoutSeconds, 1, 300);
    // "Ranks=say:50 kick:40": words the table gives other least ranks.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z]+)\\s*[:=]\\s*(\\d{1,3})"));
    auto it = pair.globalMatch(store.readSetting(kSection, QStringLiteral("Ranks")));
    while (it.hasNext()) {
        const auto m = it.next();
        const int rank = m.captured(2).toInt();
        if (rank >= 0 && rank <= 200)
            c.ranks.insert(m.captured(1).toLower(), rank);
    }
    c.greet = flag(store, "Greet", false);
    c.greetText = store.readSetting(kSection, QStringLiteral("GreetText"));
    c.idle = flag(store, "Idle", false);
    c.idleMinutes = number(store, "IdleMinutes", c.idleMinutes, 1, 10080);
    c.idleText = store.readSetting(kSection, QStringLiteral("IdleText"));
    return c;
}

} // namespace talvoro::keeper
