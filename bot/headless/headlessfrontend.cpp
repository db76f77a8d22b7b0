#include "headlessfrontend.h"

#include "consolebridges.h"
#include "consolecommunity.h"
#include "consolescripts.h"
#include "endingsignals.h"
#include "newsfetcher.h"
#include "robotport.h"
#include "sendbox.h"
#include "settings.h"
#include "settingsstore.h"
#include "textroutines.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace talvoro {

namespace {

QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

} // namespace

HeadlessFrontEnd::HeadlessFrontEnd(Options options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)), err_(err), surface_(out, options_.color) {}

HeadlessFrontEnd::~HeadlessFrontEnd() = default;

void HeadlessFrontEnd::attach(RobotPort& robot, SettingsStore& store, Settings& settings) {
    robot_ = &robot;
    store_ = &store;
    settings_ = &settings;
}

QString HeadlessFrontEnd::commandsHelp() {
    return QStringLiteral(
        "Lines you type are what the send box does with Enter (only while logged on):\n"
        "  //COMMAND     runs a command of the robot (for example //ver)\n"
        "  TEXT          is said in the channel\n"
        "  ::TEXT        says :TEXT in the channel\n"
        "Menu commands:\n"
        "  :connect      connect and log on\n"
        "  :disconnect   close the connection (and stop reconnecting)\n"
        "  :reload       read Config.ini again and restart the chat engine\n"
        "  :logging      switch logging to file on or off\n"
        "  :scripts      the scripts, their state and last error\n"
        "  :script reload NAME|all, :script enable NAME, :script disable NAME\n"
        "  :bridges      the bridged networks (IRC, Discord): state, lines each way, last error\n"
        "  :clan         the robot account's clan: members, ranks, who is online\n"
        "  :friends      the robot account's friends list, online and where\n"
        "  :clear        clear the screen\n"
        "  :quit         release the engine and end the program\n"
        "  :help         this list\n"
        "End of input leaves the robot running; SIGINT or SIGTERM end it like :quit.\n");
}

void HeadlessFrontEnd::start(int inputFd) {
    installSignalHandlers();

    inputFd_ = inputFd;
    if (inputFd_ >= 0) {
        input_ = new QSocketNotifier(inputFd_, QSocketNotifier::Read, this);
        connect(input_, &QSocketNotifier::activated, this, [this] { readInput(); });
    }
    if (options_.connect)
        QTimer::singleShot(0, this, [this] { robot_->connect(); });
    if (!options_.newsUrl.isEmpty()) {
        // One fetch, a second after start-up, as the window does it.
        QTimer::singleShot(1000, this, [this] {
            news_ = new NewsFetcher(this);
            news_->fetch(options_.newsUrl, [this](const QString& text) { writeNews(*robot_, text); });
        });
    }
}

void HeadlessFrontEnd::installSignalHandlers() {
    // A closed standard output must not kill the robot; writes just fail.
    std::signal(SIGPIPE, SIG_IGN);
    auto* watcher = new EndingSignals([this] { exitProgram(); }, this);
    if (!watcher->watching())
        note(QStringLiteral("cannot watch for signals: ") + QString::fromLocal8Bit(strerror(errno)));
}

void HeadlessFrontEnd::readInput() {
    char chunk[4096];
    const ssize_t n = ::read(inputFd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        // Unattended from here on: only a signal or a command ends the robot.
        input_->setEnabled(false);
        if (!pending_.isEmpty()) handleLine(QString::fromUtf8(pending_));
        pending_.clear();
        note(QStringLiteral("end of input; the robot keeps running (SIGINT or SIGTERM ends it)."));
        return;
    }
    pending_.append(chunk, n);
    qsizetype end;
    while (!exiting_ && (end = pending_.indexOf('\n')) >= 0) {
        QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);
        handleLine(QString::fromUtf8(line));
    }
}

void HeadlessFrontEnd::handleLine(const QString& line) {
    if (exiting_) return;
    if (const QString word = line.mid(1).section(QLatin1Char(' '), 0, 0).toLower();
        line.startsWith(QLatin1Char(':')) && (word == QLatin1String("scripts") || word == QLatin1String("script"))) {
        for (const QString& out : consoleScripts(robot_->scripts(), word == QLatin1String("scripts"),
                                                 line.mid(1).section(QLatin1Char(' '), 1)))
            note(out);
        return;
    }
    if (line.trimmed().compare(QLatin1String(":bridges"), Qt::CaseInsensitive) == 0) {
        for (const QString& out : consoleBridges(robot_->bridges()))
            note(out);
        return;
    }
    if (const QString word = line.mid(1).trimmed().toLower();
        line.startsWith(QLatin1Char(':')) && (word == QLatin1String("clan") || word == QLatin1String("friends"))) {
        for (const QString& out : word == QLatin1String("clan") ? consoleClan(robot_->community())
                                                               : consoleFriends(robot_->community()))
            note(out);
        return;
    }
    if (line.startsWith(QLatin1Char(':')) && !line.startsWith(QLatin1String("::"))) {
        menuCommand(line.mid(1).trimmed().toLower());
        return;
    }
    QString text = line.startsWith(QLatin1String("::")) ? line.mid(1) : line;
    if (!enterSends(false, *robot_)) {
        note(QStringLiteral("not logged on; the line was not sent (:connect logs on)."));
        return;
    }
    robot_->submitLine(text.left(kMaxLineLength));
}

void HeadlessFrontEnd::menuCommand(const QString& word) {
    if (word == QLatin1String("connect")) {
        robot_->connect();
    } else if (word == QLatin1String("disconnect")) {
        robot_->disconnect();
    } else if (word == QLatin1String("reload")) {
        robot_->reload();
    } else if (word == QLatin1String("logging")) {
        toggleLogging();
    } else if (word == QLatin1String("clear")) {
        surface_.clear();
    } else if (word == QLatin1String("quit") || word == QLatin1String("exit")) {
        exitProgram();
    } else if (word == QLatin1String("help")) {
        const QByteArray text = commandsHelp().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    } else {
        note(QStringLiteral("unknown command :") + word + QStringLiteral(" (:help lists them)."));
    }
}

void HeadlessFrontEnd::toggleLogging() {
    Settings& settings = *settings_;
    settings.logging = !settings.logging;
    store_->writeSetting(QStringLiteral("Stored"), QStringLiteral("Logging"),
                                   settings.logging ? QStringLiteral("True") : QStringLiteral("False"));
    note(QStringLiteral("logging to file is ") + onOff(settings.logging) + QLatin1Char('.'));
}

void HeadlessFrontEnd::exitProgram() {
    if (exiting_) return;
    exiting_ = true;
    if (input_) input_->setEnabled(false);
    robot_->shutdown();
    QCoreApplication::exit(0);
}

void HeadlessFrontEnd::messageBox(const QString& text) {
    const QByteArray line = (QStringLiteral("[BOT] ") + TerminalSurface::printable(text) +
                             QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), err_);
    std::fflush(err_);
}

void HeadlessFrontEnd::note(const QString& text) {
    const QByteArray line = (QStringLiteral("talvoro: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), err_);
    std::fflush(err_);
}

} // namespace talvoro
