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

    talvoro::HeadlessFrontEnd frontEnd({options.newsUrl, options.connect, color}, stdout, stderr);
    talvoro::Robot::Options robotOptions;
    robotOptions.homeDir = *home;
    robotOptions.news = !options.newsUrl.isEmpty();
    talvoro::Robot robot(frontEnd.surface(), frontEnd, robotOptions);
    frontEnd.attach(robot, robot.profile(), robot.settings());
    // The web console, when [Web] Listen= asks for it (before the robot's
    // start, so it shows the banner too).
    talvoro::web::WebStart web(*home);
    web.start(robot, robot.console(), robot.context().ticks);
    frontEnd.start(STDIN_FILENO);
    robot.start();
    return app.exec();
}
