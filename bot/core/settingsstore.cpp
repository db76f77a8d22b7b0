#include "settingsstore.h"

#include "textroutines.h"

#include <cmath>

namespace talvoro {

void raiseCounter(SettingsStore& store, const QString& section, const QString& key) {
    // Whole, non-negative and bounded, so the written text is a plain integer.
    double v = std::trunc(lenientNumber(store.readSetting(section, key)));
    if (!(v >= 0)) v = 0;
    if (v > 9e15) v = 9e15;
    store.writeSetting(section, key, QString::number(qint64(v) + 1));
}

} // namespace talvoro
