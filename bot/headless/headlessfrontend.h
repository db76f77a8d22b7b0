// The robot without a window: the console goes to standard output, message
// boxes to standard error, and standard input plays the send box and the
// menus (":connect", ":quit", ...). Runs on the same event loop as the
// window would, under a QCoreApplication; nothing here touches Qt Gui.
//
// Reaches the robot only through its port, given by the program once the
// robot is built on this front end's surface and view. SIGINT and SIGTERM end
// the program through the same exit path as ":quit" (engine released, exit
// status 0); the handler only writes to a pipe, the work happens on the event
// loop.
#pragma once

#include "robotview.h"
#include "terminalsurface.h"

#include <QObject>
#include <QString>
#include <cstdio>

class QSocketNotifier;

namespace talvoro {

class NewsFetcher;
class RobotPort;
class SettingsStore;
struct Settings;

class HeadlessFrontEnd : public QObject, public RobotView {
public:
    struct Options {
        QString newsUrl;       // "" fetches no news
        bool connect = false;  // connect once at start
        bool color = false;    // 24-bit terminal colours on standard output
    };

    HeadlessFrontEnd(Options options, std::FILE* out, std::FILE* err);
    ~HeadlessFrontEnd() override;

    // What the robot writes its console to.
    ConsoleSurface& surface() { return surface_; }
    // The robot, and the settings ":logging" switches.
    void attach(RobotPort& robot, SettingsStore& store, Settings& settings);

    // Watches for the ending signals and reads lines from inputFd; the
    // connect and the news follow once the event loop runs. Call once, after
    // attach() and before the robot's start.
    void start(int inputFd);

    // One line of input, without its line end.
    void handleLine(const QString& line);

    // What ":help" prints.
    static QString commandsHelp();

    // RobotView
    void messageBox(const QString& text) override;
    // The queue list and the sent counter have no place on a terminal.
    void queueAppend(const QString&) override {}
    void queueRemoveFirst() override {}
    void queueClear() override {}
    void setSentCount(int) override {}
    void setLoggingChecked(bool) override {}
    void setTrayChecked(bool) override {}
    void closeProgram() override { exitProgram(); }

    // The send box holds at most this many characters.
    static constexpr int kMaxLineLength = 245;

private:
    void readInput();
    void menuCommand(const QString& word);
    void toggleLogging();
    void exitProgram();
    void note(const QString& text);
    void installSignalHandlers();

    Options options_;
    std::FILE* err_;
    TerminalSurface surface_;
    RobotPort* robot_ = nullptr;
    SettingsStore* store_ = nullptr;
    Settings* settings_ = nullptr;
    int inputFd_ = -1;
    QSocketNotifier* input_ = nullptr;
    NewsFetcher* news_ = nullptr;
    QByteArray pending_;
    bool exiting_ = false;
};

} // namespace talvoro
