// Access to Config.ini. The shell's Profile implements it on the real file;
// every subsystem reads and writes settings only through this.
#pragma once

#include <QList>
#include <QString>

namespace talvoro {

struct SettingWrite {
    QString section;
    QString key;
    QString value;
};

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    // "" for a missing file, section or key, and for a value equal to the key's name.
    virtual QString readSetting(const QString& section, const QString& key) = 0;
    virtual void writeSetting(const QString& section, const QString& key, const QString& value) = 0;
    // Replaces the value of a key that is there and nothing else of the file.
    // False when the key is missing or the file could not be written.
    virtual bool rewriteValue(const QString& section, const QString& key, const QString& value) {
        if (readSetting(section, key).isEmpty()) return false;
        writeSetting(section, key, value);
        return true;
    }
    // Several values at once; false (and why) when they could not be
    // written. The profile writes them in one replacement of the file, so
    // either all are in it or none.
    virtual bool writeSettings(const QList<SettingWrite>& writes, QString* why) {
        Q_UNUSED(why);
        for (const SettingWrite& w : writes) writeSetting(w.section, w.key, w.value);
        return true;
    }
};

// Counters: lenient parse of the stored text, plus one, written back.
void raiseCounter(SettingsStore& store, const QString& section, const QString& key);

} // namespace talvoro
