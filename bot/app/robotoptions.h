// The command line of talvoro, parsed (QCommandLineParser) without any
// widget so that the program without a window can share it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#ifndef TALVORO_VERSION
#define TALVORO_VERSION "2.0.0"
#endif

namespace talvoro {

struct RobotOptions {
    QString home;       // folder of Config.ini, Logs/ and BotType/; "" = the program's folder
    QString newsUrl;    // "" fetches no news
    bool help = false;
    bool version = false;
    bool headless = false;
    bool connect = false;  // connect at start
    enum class Color { Auto, Always, Never } color = Color::Auto; // headless console colours
    QString error;      // set when the command line is wrong
    bool users = false;     // --users: manage the keeper's user list and exit
    QStringList usersArgs;  // what follows --users (--home excepted)
};

// args without the program name. defaultNewsUrl applies unless --news-url is given.
RobotOptions parseOptions(const QStringList& args, const QString& defaultNewsUrl);

// The command line without the program name.
QStringList arguments(int argc, char** argv);

// Prints the help or the command-line error (with the help) and gives the
// exit status to end with; nothing when the program goes on.
std::optional<int> helpOrError(const RobotOptions& options, const QString& help);

// For --users: resolves the home and runs the command on standard output and
// error; gives the exit status. Needs a QCoreApplication.
int runUsersMode(const RobotOptions& options, const QString& programFolder);

QString optionsHelp();
// The help of the mode without a window.
QString headlessHelp();

} // namespace talvoro
