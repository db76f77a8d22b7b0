// Where the robot keeps Config.ini, Logs/ and BotType/. Run from its build
// folder, that is the program's own folder (or --home; a --home without a
// Config.ini is filled from the build folder as below). Installed (the
// program in a bin/ folder with ../share/talvoro/Config.ini beside it, which
// is decided by the layout: root can write anywhere), it is
// $XDG_CONFIG_HOME/talvoro (or --home), filled on first start with the
// shipped Config.ini and a copy of each shipped personality, never over
// anything already there.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace talvoro {

// The shipped data folder (share/talvoro) of an installed program, "" when
// the program does not run from an installed layout.
QString installedDataFolder(const QString& programFolder);

// $XDG_CONFIG_HOME/talvoro, else ~/.config/talvoro.
QString defaultConfigHome();

struct ProgramHome {
    QString path;       // absolute
    bool installed = false;
    QStringList seeded; // what this start copied or made, relative to path
    QString error;      // the home cannot be used
};

// seedBuildHome: a --home beside a build that has no Config.ini is filled
// from the build folder (the robot's run; the --users mode only reads).
ProgramHome resolveHome(const QString& given, const QString& programFolder, bool seedBuildHome = true);

// Copies what is missing from dataFolder (Config.ini, BotType/<each>) into
// home and makes Logs/; false with a reason when something cannot be written.
bool seedHome(const QString& home, const QString& dataFolder, QStringList* seeded, QString* error);

// For main(): resolves the home, writes an error or what was seeded to
// standard error, and gives the absolute folder (nothing: exit with 2).
std::optional<QString> programHomeOrReport(const QString& given, const QString& programFolder,
                                           bool seedBuildHome = true);

} // namespace talvoro
