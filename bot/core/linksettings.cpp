#include "linksettings.h"

#include "console.h"
#include "settingsstore.h"

#include <algorithm>

namespace talvoro {

int LinkSettings::giveUpSeconds() const {
    return std::max(kLeastGiveUp, keepAlive + keepAliveInterval * keepAliveProbes);
}

int readStoredCount(SettingsStore& store, Console& console, const QString& key, int fallback, int least,
                    int most, bool zeroAllowed) {
    const QString text = store.readSetting(QStringLiteral("Stored"), key).trimmed();
    if (text.isEmpty()) return fallback;
    auto said = [&](const QString& why, int used) {
        console.writeFadeLine(QStringLiteral("[BOT] [Stored] %1=%2 %3; using %4.").arg(key, text, why).arg(used),
                              255, 100, 100);
        return used;
    };
    const QString range = zeroAllowed ? QStringLiteral("0 or %1 to %2").arg(least).arg(most)
                                      : QStringLiteral("%1 to %2").arg(least).arg(most);
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok) return said(QStringLiteral("is not a whole number (") + range + QLatin1Char(')'), fallback);
    if (v == 0 && zeroAllowed) return 0;
    if (v < least) return said(QStringLiteral("is below the range ") + range, least);
    if (v > most) return said(QStringLiteral("is above the range ") + range, most);
    return int(v);
}

LinkSettings readLinkSettings(SettingsStore& store, Console& console) {
    LinkSettings s;
    s.keepAlive = readStoredCount(store, console, QStringLiteral("KeepAlive"), s.keepAlive, 1, 7200, true);
    s.keepAliveInterval =
        readStoredCount(store, console, QStringLiteral("KeepAliveInterval"), s.keepAliveInterval, 1, 600, false);
    s.keepAliveProbes =
        readStoredCount(store, console, QStringLiteral("KeepAliveProbes"), s.keepAliveProbes, 1, 30, false);
    s.nullInterval = readStoredCount(store, console, QStringLiteral("NullInterval"), s.nullInterval,
                                     LinkSettings::kLeastNullInterval, 3600, true);
    s.linkTimeout = readStoredCount(store, console, QStringLiteral("LinkTimeout"), s.linkTimeout,
                                    LinkSettings::kLeastLinkTimeout, 86400, true);
    return s;
}

} // namespace talvoro
