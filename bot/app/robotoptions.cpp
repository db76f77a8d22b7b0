#include "robotoptions.h"

namespace talvoro {

RobotOptions parseOptions(const QStringList& args, const QString& defaultNewsUrl) {
    RobotOptions o;
    o.newsUrl = defaultNewsUrl;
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
        } else {
            o.error = QStringLiteral("unknown option ") + a;
        }
        if (!o.error.isEmpty()) break;
    }
    return o;
}

QString optionsHelp() {
    return QStringLiteral(
        "Usage: talvoro [options]\n"
        "A Battle.net chat robot with its own AIML chat engine.\n"
        "\n"
        "Options:\n"
        "  --home DIR        folder holding Config.ini, Logs/ and BotType/\n"
        "                    (default: the folder of the program)\n"
        "  --news-url URL    where the start-up news is fetched from; an empty URL\n"
        "                    fetches no news\n"
        "  --headless        run without a window, in the terminal\n"
        "  -h, --help        show this help and exit\n");
}

} // namespace talvoro
