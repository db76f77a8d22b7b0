// The settings an operator may change while the robot runs, for the front
// ends (the web console's Settings page) behind SettingsControl: which keys
// of Config.ini, each checked by the rule the robot's own loader applies
// (KeeperConfig's ranges, the trigger's one byte, Config.ini's Windows-1252
// and 254 characters), written in one atomic replacement of the file with
// every other line kept, applied at once where the setting allows, and
// recorded in the keeper's audit trail with the value before and after.
// The account password, password files and tokens are not among them.
//
// Owned by the robot; lives on its thread. The hooks reach the parts that
// come and go (the keeper and its store) and apply what was saved.
#pragma once

#include "robotport.h"

#include <QDateTime>
#include <QStringList>
#include <functional>

namespace talvoro {
class SettingsStore;
struct Settings;
namespace keeper {
class Keeper;
}
namespace store {
class KeeperStore;
}
} // namespace talvoro

namespace talvoro::livesettings {

class LiveSettings : public SettingsControl {
public:
    struct Hooks {
        std::function<keeper::Keeper*()> keeper;       // null while it is off
        std::function<store::KeeperStore*()> store;    // the audit trail; null while the keeper is off
        std::function<QString()> robotName;            // the robot's account, for the audit record
        std::function<QString()> channel;
        // Saved settings of these sections are to be read again now.
        std::function<void(const QStringList& sections)> apply;
        std::function<QDateTime()> nowUtc;             // empty = the system clock
    };

    LiveSettings(SettingsStore& store, Settings& settings, Hooks hooks);

    QList<SettingField> fields() override;
    SettingsOutcome change(const QList<QPair<QString, QString>>& values, const QString& actor) override;

    // Why `value` is no good for `field` ("" when it is), as the loaders see it.
    QString problem(const SettingField& field, const QString& value);

private:
    QString current(const SettingField& field);

    SettingsStore& store_;
    Settings& settings_;
    Hooks hooks_;
};

} // namespace talvoro::livesettings
