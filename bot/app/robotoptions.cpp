#include "robotoptions.h"

#include "programhome.h"
#include "userscommand.h"

#include <QTextStream>

#include <cstdio>

namespace talvoro {

RobotOptions parseOptions(const QStringList& args, const QString& defaultNewsUrl) {
    RobotOptions o;
    o.newsUrl = defaultNewsUrl;
    QString color;
    bool colorGiven = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](const QString& name, QString* out) {
            if (a.startsWith(name + QLatin1Char('='))) {
                *out = a.mid(name.size() + 1);
                return true;
            }
            if (a != name) return false;
            if (i + 1 >= args.size()) {
                o.error = name + QStringLiteral(" needs a value");
                return true;
            }
            *out = args[++i];
            return true;
        };
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (value(QStringLiteral("--home"), &o.home)) {
            if (o.error.isEmpty() && o.home.isEmpty()) o.error = QStringLiteral("--home needs a folder");
        } else if (value(QStringLiteral("--news-url"), &o.newsUrl)) {
        } else if (a == QLatin1String("--users")) {
            // The rest is the users command's own; --home may still come.
            o.users = true;
            for (++i; i < args.size(); ++i) {
                if (args[i] == QLatin1String("--home") && i + 1 < args.size()) o.home = args[++i];
                else if (args[i].startsWith(QLatin1String("--home="))) o.home = args[i].mid(7);
                else o.usersArgs << args[i];
            }
        } else if (a == QLatin1String("--connect")) {
            o.connect = true;
        } else if (value(QStringLiteral("--color"), &color)) {
            colorGiven = true;
            if (color == QLatin1String("auto")) o.color = RobotOptions::Color::Auto;
            else if (color == QLatin1String("always")) o.color = RobotOptions::Color::Always;
            else if (color == QLatin1String("never")) o.color = RobotOptions::Color::Never;
            else if (o.error.isEmpty()) o.error = QStringLiteral("--color takes auto, always or never");
        } else {
            o.error = QStringLiteral("unknown option ") + a;
        }
        if (!o.error.isEmpty()) break;
    }
    if (o.error.isEmpty() && !o.headless && !o.help && colorGiven)
        o.error = QStringLiteral("--color works only with --headless");
    return o;
}

QStringList arguments(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return args;
}

std::optional<int> helpOrError(const RobotOptions& options, const QString& help) {
    if (options.help) {
        std::fputs(qPrintable(help), stdout);
        return 0;
    }
    if (options.error.isEmpty()) return std::nullopt;
    std::fprintf(stderr, "talvoro: %s\n%s", qPrintable(options.error), qPrintable(help));
    return 2;
}

int runUsersMode(const RobotOptions& options, const QString& programFolder) {
    const auto home = programHomeOrReport(options.home, programFolder);
    if (!home) return 2;
    QTextStream out(stdout);
    QTextStream err(stderr);
    return store::runUsersCommand(options.usersArgs, *home, out, err);
}

QString optionsHelp() {
    return QStringLiteral(
        "Usage: talvoro [options]\n"
        "A Battle.net chat robot with its own AIML chat engine.\n"
        "\n"
        "Options:\n"
        "  --home DIR        folder holding Config.ini, Logs/ and BotType/\n"
        "                    (default: the folder of the program; an installed\n"
        "                    robot uses ~/.config/talvoro)\n"
        "  --connect         connect and log on at start\n"
        "  --news-url URL    where the start-up news is fetched from; an empty URL\n"
        "                    fetches no news\n"
        "  --headless        run without a window, in the terminal\n"
        "                    (talvoro --headless --help tells more)\n"
        "  --users COMMAND   manage the channel keeper's user list and exit\n"
        "                    (talvoro --users help tells more)\n"
        "  -h, --help        show this help and exit\n");
}

QString headlessHelp() {
    return QStringLiteral(
        "Usage: talvoro --headless [--home DIR] [--connect] [--color auto|always|never]\n"
        "                          [--news-url URL]\n"
        "Runs the robot without a window, for servers without a display: no part of\n"
        "the windowing toolkit is loaded.\n"
        "\n"
        "  --home DIR        folder holding Config.ini, Logs/ and BotType/\n"
        "                    (default: the folder of the program; an installed\n"
        "                    robot uses ~/.config/talvoro)\n"
        "  --connect         connect and log on at start\n"
        "  --color WHEN      24-bit colours on standard output: auto (when it is a\n"
        "                    terminal, the default), always or never\n"
        "  --news-url URL    where the start-up news is fetched from; an empty URL\n"
        "                    fetches no news\n"
        "  --users COMMAND   manage the channel keeper's user list and exit\n"
        "                    (talvoro --users help tells more)\n"
        "  -h, --help        show this help and exit\n"
        "\n"
        "Console lines go to standard output with their timestamp; the chat log is\n"
        "written as in the window. Message boxes become one \"[BOT] \" line on\n"
        "standard error. Each line read from standard input is what the send box\n"
        "does with Enter, while logged on: \"//\" lines run commands (//ver), other\n"
        "lines are said in the channel (\"::\" at the start says one \":\").\n"
        "Lines beginning with \":\" are the menu commands:\n"
        "  :connect :disconnect :reload :logging :clear :quit :help\n"
        "End of input leaves the robot running; SIGINT and SIGTERM end it cleanly\n"
        "(the engine released, exit status 0), like :quit.\n");
}

} // namespace talvoro
