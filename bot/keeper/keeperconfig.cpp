#include "keeperconfig.h"

#include "settingsstore.h"
#include "textroutines.h"

#include <QRegularExpression>
#include <cmath>

namespace talvoro::keeper {

namespace {

const QString kSection = QStringLiteral("Keeper");

int number(SettingsStore& store, const char* key, int fallback) {
    const KeeperConfig::NumberRule* rule = KeeperConfig::numberRule(QLatin1String(key));
    const QString text = store.readSetting(kSection, QLatin1String(key)).trimmed();
    if (text.isEmpty() || !rule)
        return fallback;
    const double v = std::floor(lenientNumber(text));
    return (v >= rule->lowest && v <= rule->highest) ? int(v) : fallback;
}

bool flag(SettingsStore& store, const char* key, bool fallback) {
    const QString text = store.readSetting(kSection, QLatin1String(key)).trimmed();
    if (text.isEmpty())
        return fallback;
    return text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

} // namespace

const QList<KeeperConfig::NumberRule>& KeeperConfig::numberRules() {
    static const QList<NumberRule> rules = {
        {"FloodLines", 1, 1000},     {"FloodBytes", 1, 1000000}, {"FloodSeconds", 1, 3600},
        {"FloodDecaySeconds", 1, 86400}, {"ProtectRank", 1, 200}, {"IdleKick", 0, 10080},
        {"SeenLimit", 10, 1000000},  {"SeenLineLength", 0, 500}, {"AnswerSeconds", 1, 300},
        {"IdleMinutes", 1, 10080},
    };
    return rules;
}

const KeeperConfig::NumberRule* KeeperConfig::numberRule(const QString& key) {
    for (const NumberRule& r : numberRules())
        if (key.compare(QLatin1String(r.key), Qt::CaseInsensitive) == 0)
            return &r;
    return nullptr;
}

QHash<QString, int> KeeperConfig::parseRanks(const QString& text) {
    // "Ranks=say:50 kick:40": words the table gives other least ranks.
    static const QRegularExpression pair(QStringLiteral("([A-Za-z]+)\\s*[:=]\\s*(\\d{1,3})"));
    QHash<QString, int> ranks;
    auto it = pair.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const int rank = m.captured(2).toInt();
        if (rank >= 0 && rank <= 200)
            ranks.insert(m.captured(1).toLower(), rank);
    }
    return ranks;
}

KeeperConfig KeeperConfig::read(SettingsStore& store) {
    KeeperConfig c;
    c.enabled = flag(store, "Enabled", false);
    c.floodOn = flag(store, "Flood", true);
    c.flood.lines = number(store, "FloodLines", c.flood.lines);
    c.flood.bytes = number(store, "FloodBytes", c.flood.bytes);
    c.flood.windowSeconds = number(store, "FloodSeconds", c.flood.windowSeconds);
    c.flood.decaySeconds = number(store, "FloodDecaySeconds", c.flood.decaySeconds);
    c.protectRank = number(store, "ProtectRank", c.protectRank);
    c.idleKickMinutes = number(store, "IdleKick", c.idleKickMinutes);
    c.seenLimit = number(store, "SeenLimit", c.seenLimit);
    c.seenLineLength = number(store, "SeenLineLength", c.seenLineLength);
    c.answerTimeoutSeconds = number(store, "AnswerSeconds", c.answerTimeoutSeconds);
    c.ranks = parseRanks(store.readSetting(kSection, QStringLiteral("Ranks")));
    c.greet = flag(store, "Greet", false);
    c.greetText = store.readSetting(kSection, QStringLiteral("GreetText"));
    c.idle = flag(store, "Idle", false);
    c.idleMinutes = number(store, "IdleMinutes", c.idleMinutes);
    c.idleText = store.readSetting(kSection, QStringLiteral("IdleText"));
    return c;
}

} // namespace talvoro::keeper
