// talvoro: the robot with its main window.
#include "artwork.h"
#include "mainwindow.h"
#include "robot.h"
#include "robotoptions.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>

#include <cstdio>

#ifndef TALVORO_NEWS_URL
#define TALVORO_NEWS_URL ""
#endif

int main(int argc, char** argv) {
    // Options first: --help must work without a display.
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const talvoro::RobotOptions options =
        talvoro::parseOptions(args, QStringLiteral(TALVORO_NEWS_URL));
    if (options.help) {
        std::fputs(qPrintable(talvoro::optionsHelp()), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "talvoro: %s\n%s", qPrintable(options.error),
                     qPrintable(talvoro::optionsHelp()));
        return 2;
    }
    if (options.headless) {
        std::fputs("talvoro: --headless is not available in this build yet.\n", stderr);
        return 2;
    }

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Talvoro"));
    app.setQuitOnLastWindowClosed(false); // the main window's close ends the program
    QString home = options.home.isEmpty() ? QCoreApplication::applicationDirPath() : options.home;
    if (!QFileInfo(home).isDir()) {
        std::fprintf(stderr, "talvoro: the home folder %s does not exist\n", qPrintable(home));
        return 2;
    }
    home = QDir(home).absolutePath();
    talvoro::loadWindowsFonts();
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSizeF(8.25);
    QApplication::setFont(tahoma);

    talvoro::MainWindow window;
    talvoro::Robot robot(window.consoleSurface(), window, {home, {}, {}});
    window.attach({&robot.profile(), &robot.settings(), &robot.vault(), &robot.console(),
                   &robot.actions(), [&robot] { robot.loadConfig(); }});
    robot.start();
    window.show();
    window.startNews(options.newsUrl);
    return app.exec();
}
