#include "robotoptions.h"

#include "programhome.h"
#include "userscommand.h"

#include <QCommandLineParser>
#include <QTextStream>

#include <cstdio>

namespace talvoro {

RobotOptions parseOptions(const QStringList& args, const QString& defaultNewsUrl) {
    RobotOptions o;
    o.newsUrl = defaultNewsUrl;

    // --users: the rest is the users command's own; --home may still come.
    QStringList own = args;
    if (const qsizetype at = args.indexOf(QStringLiteral("--users")); at >= 0) {
        o.users = true;
        own = args.mid(0, at);
        for (qsizetype i = at + 1; i < args.size(); ++i) {
            if (args[i] == QLatin1String("--home") && i + 1 < args.size()) o.home = args[++i];
            else if (args[i].startsWith(QLatin1String("--home="))) o.home = args[i].mid(7);
            else o.usersArgs << args[i];
        }
    }

    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption home(QStringLiteral("home"), {}, QStringLiteral("DIR"));
    const QCommandLineOption newsUrl(QStringLiteral("news-url"), {}, QStringLiteral("URL"));
    const QCommandLineOption headless(QStringLiteral("headless"));
    const QCommandLineOption connect(QStringLiteral("connect"));
    const QCommandLineOption color(QStringLiteral("color"), {}, QStringLiteral("WHEN"));
    parser.addOptions({home, newsUrl, headless, connect, color});

    // The values an option needs (or must not have), said our own way before
    // the parser says it its way.
    for (qsizetype i = 0; i < own.size(); ++i) {
        for (const char* flag : {"--headless", "--connect", "--help", "--version"}) {
            if (own[i].startsWith(QLatin1String(flag) + QLatin1Char('='))) {
                o.error = QStringLiteral("unknown option ") + own[i];
                return o;
            }
        }
        for (const char* name : {"--home", "--news-url", "--color"}) {
            if (own[i] == QLatin1String(name) && i + 1 >= own.size()) {
                o.error = QLatin1String(name) + QStringLiteral(" needs a value");
                return o;
            }
        }
    }
    if (!parser.parse(QStringList{QStringLiteral("talvoro")} + own)) {
        const QStringList unknown = parser.unknownOptionNames();
        o.error = unknown.isEmpty() ? parser.errorText()
                                    : QStringLiteral("unknown option ") +
                                          (unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) +
                                          unknown.first();
        return o;
    }
    if (!parser.positionalArguments().isEmpty()) {
        o.error = QStringLiteral("unknown option ") + parser.positionalArguments().first();
        return o;
    }
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    o.headless = parser.isSet(headless);
    o.connect = parser.isSet(connect);
    if (parser.isSet(newsUrl)) o.newsUrl = parser.value(newsUrl);
    if (parser.isSet(home)) {
        o.home = parser.value(home);
        if (o.home.isEmpty()) {
            o.error = QStringLiteral("--home needs a folder");
            return o;
        }
    }
    if (parser.isSet(color)) {
        const QString when = parser.value(color);
        if (when == QLatin1String("auto")) o.color = RobotOptions::Color::Auto;
        else if (when == QLatin1String("always")) o.color = RobotOptions::Color::Always;
        else if (when == QLatin1String("never")) o.color = RobotOptions::Color::Never;
        else o.error = QStringLiteral("--color takes auto, always or never");
        if (o.error.isEmpty() && !o.headless && !o.help)
            o.error = QStringLiteral("--color works only with --headless");
    }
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
    if (options.version) {
        std::fputs("talvoro " TALVORO_VERSION "\n", stdout);
        return 0;
    }
    if (options.error.isEmpty()) return std::nullopt;
    std::fprintf(stderr, "talvoro: %s\n%s", qPrintable(options.error), qPrintable(help));
    return 2;
}

int runUsersMode(const RobotOptions& options, const QString& programFolder) {
    const auto home = programHomeOrReport(options.home, programFolder, false);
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
        "  -h, --help        show this help and exit\n"
        "  -v, --version     show the version and exit\n");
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
        "  -v, --version     show the version and exit\n"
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
