// Config.ini with the behaviour of the classic private-profile calls: section
// and key names match in any letter case, values are trimmed and read at most
// 254 characters long, a value equal to its key's name reads as "", and a
// write creates the file, section or key as needed while every other byte of
// the file stays as it was. Text in the file is Windows-1252. The file is
// opened and closed within each call; nothing is cached.
#pragma once

#include "settingsstore.h"

#include <QString>
#include <functional>

namespace talvoro {

class Profile : public SettingsStore {
public:
    explicit Profile(QString filePath);

    QString readSetting(const QString& section, const QString& key) override;
    // A failed write is ignored, as callers expect of a settings write.
    void writeSetting(const QString& section, const QString& key, const QString& value) override;
    // Only the value's own bytes change: the key's spelling, the spaces
    // around the value, the line end and every other line stay as they were.
    bool rewriteValue(const QString& section, const QString& key, const QString& value) override;
    bool writeSettings(const QList<SettingWrite>& writes, QString* why) override;

    const QString& filePath() const { return path_; }

    // Told why when a write fails (full disk, no rights), once until a
    // write succeeds again. A failed write leaves the file as it was.
    std::function<void(const QString& why)> onWriteFailure;

    static constexpr int kMaxValueLength = 254;

private:
    bool written(bool ok, const QString& why);

    QString path_;
    bool failureTold_ = false;
};

} // namespace talvoro
