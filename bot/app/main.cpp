// talvoro: the robot with its main window.
#include "artwork.h"
#include "endingsignals.h"
#include "mainwindow.h"
#include "robot.h"
#include "programhome.h"
#include "robotoptions.h"
#include "webstart.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef TALVORO_NEWS_URL
#define TALVORO_NEWS_URL ""
#endif

namespace {

// The mode without a window is its own program beside this one, so that
// nothing of Qt Gui or Widgets is ever loaded into it.
[[noreturn]] void runHeadless(char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    path = path.substr(0, path.find_last_of('/') + 1) + "talvoro-headless";
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "talvoro: cannot start %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) runHeadless(argv);

    // Options first: --help must work without a display.
    const talvoro::RobotOptions options =
        talvoro::parseOptions(talvoro::arguments(argc, argv), QStringLiteral(TALVORO_NEWS_URL));
    if (const auto status = talvoro::helpOrError(options, talvoro::optionsHelp())) return *status;
    if (options.users) {
        QCoreApplication app(argc, argv); // no display needed
        return talvoro::runUsersMode(options, QCoreApplication::applicationDirPath());
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Talvoro"));
    app.setQuitOnLastWindowClosed(false); // the main window's close ends the program
    const auto found = talvoro::programHomeOrReport(options.home, QCoreApplication::applicationDirPath());
    if (!found) return 2;
    const QString home = *found;
    talvoro::loadWindowsFonts();
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSizeF(8.25);
    QApplication::setFont(tahoma);

    talvoro::MainWindow window;
    talvoro::Robot::Options robotOptions;
    robotOptions.homeDir = home;
    robotOptions.news = !options.newsUrl.isEmpty();
    talvoro::Robot robot(window.consoleSurface(), window, robotOptions);
    window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(), &robot});
    // SIGTERM and SIGINT end the program the way Exit does.
    talvoro::EndingSignals endingSignals([&window] { window.closeProgram(); });
    // The web console, when [Web] Listen= asks for it: before the robot's
    // start, whose message boxes may wait for an answer and whose banner it shows.
    talvoro::web::WebStart web(home);
    web.start(robot, robot.console(), robot.context().ticks);
    robot.start();
    window.show();
    window.startNews(options.newsUrl);
    if (options.connect) QTimer::singleShot(0, &window, [&robot] { robot.connect(); });
    return app.exec();
}
