// talvoro-headless: the robot without a window (what `talvoro --headless`
// runs). Links nothing of Qt Gui or Widgets.
#include "headlessfrontend.h"
#include "programhome.h"
#include "robot.h"
#include "robotoptions.h"
#include "webstart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

#ifndef TALVORO_NEWS_URL
#define TALVORO_NEWS_URL ""
#endif

int main(int argc, char** argv) {
    QStringList args = talvoro::arguments(argc, argv);
    args.removeAll(QStringLiteral("--headless"));
    args.prepend(QStringLiteral("--headless"));
    const talvoro::RobotOptions options =
        talvoro::parseOptions(args, QStringLiteral(TALVORO_NEWS_URL));
    if (const auto status = talvoro::helpOrError(options, talvoro::headlessHelp())) return *status;

    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Talvoro"));
    if (options.users) return talvoro::runUsersMode(options, QCoreApplication::applicationDirPath());
    const auto home = talvoro::programHomeOrReport(options.home, QCoreApplication::applicationDirPath());
    if (!home) return 2;
    using Color = talvoro::RobotOptions::Color;
    const bool color = options.color == Color::Always ||
                       (options.color == Color::Auto && ::isatty(STDOUT_FILENO) == 1);

    // The web console, when [Web] Listen= asks for it, sees every console line.
    talvoro::web::WebStart web(*home);
    talvoro::HeadlessFrontEnd frontEnd(
        {*home, options.newsUrl, options.connect, color,
         [&web](talvoro::ConsoleSurface& terminal) -> talvoro::ConsoleSurface& { return web.surface(terminal); }},
        stdout, stderr);
    web.start(frontEnd.robot(), [&frontEnd] { return frontEnd.robot().keeperStore(); });
    frontEnd.start(STDIN_FILENO);
    return app.exec();
}
