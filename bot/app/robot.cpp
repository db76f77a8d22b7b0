#include "robot.h"

#include "loadconfig.h"

#include <QRandomGenerator>
#include <QTime>

#ifdef TALVORO_HAVE_BNCSUTIL_LOADER
#include "bncsutillibrary.h"
#endif

namespace talvoro {

namespace {

std::optional<QString> probeBncsutil() {
#ifdef TALVORO_HAVE_BNCSUTIL_LOADER
    BncsutilLibrary library;
    if (!library.load()) return std::nullopt;
    return QString::fromStdString(library.versionString());
#else
    return std::nullopt;
#endif
}

} // namespace

Robot::Robot(ConsoleSurface& surface, RobotView& view, Options options)
    : options_(std::move(options)), profile_(options_.homeDir + QStringLiteral("/Config.ini")),
      console_(surface, settings_, options_.homeDir, options_.now), vault_(options_.keyDir),
      ctx_{profile_, settings_, console_, connections_, view, clock_, clock_, options_.homeDir} {
    bncsutilVersion = probeBncsutil;
    installPlaceholderActions();
}

void Robot::notYet(const QString& what) {
    console_.writeFadeLine(QStringLiteral("[BOT] ") + what +
                               QStringLiteral(" is not available in this build yet."),
                           255, 100, 100);
}

// Until the Battle.net client and the conversation are plugged in, the menus
// say what they cannot do instead of failing silently.
void Robot::installPlaceholderActions() {
    actions_.openConnection = [this](uint16_t) { notYet(QStringLiteral("Connecting")); };
    actions_.closeConnection = [this](uint16_t) { notYet(QStringLiteral("Disconnecting")); };
    actions_.runCommand = [this](const QString&) { notYet(QStringLiteral("The command interpreter")); };
    actions_.sendReply = [this](const QString&, bool, const QString&) {
        notYet(QStringLiteral("Sending"));
    };
    actions_.restartEngine = [] { return true; };
    actions_.exitEngine = [] {};
    actions_.replaceAscii = [](const QString& text) { return text; };
    actions_.isLoggedOn = [this] { return connections_[0].LoggedOn; };
}

bool Robot::loadConfig() { return talvoro::loadConfig(ctx_, vault_, actions_.restartEngine); }

void Robot::start() {
    const std::optional<QString> version = bncsutilVersion ? bncsutilVersion() : std::nullopt;
    if (!version) {
        console_.writeFadeLine(QStringLiteral("[BOT] The logon library libbncsutil.so could not be "
                                              "loaded; logging on will not work."),
                               255, 100, 100);
    } else if (version->compare(QLatin1String(kMinimumBncsutil), Qt::CaseSensitive) < 0) {
        ctx_.view.messageBox(QStringLiteral("Your BNCSUtil version is outdated!"));
    }

    // A new banner colour for every run.
    QRandomGenerator random(quint32(QTime::currentTime().msecsSinceStartOfDay()));
    const int red = int(random.generateDouble() * 255);
    const int green = int(random.generateDouble() * 255);
    const int blue = int(random.generateDouble() * 255);
    console_.writeFadeLine(QStringLiteral("Talvoro 2.0.0"), red, green, blue);
    console_.writeFadeLine(QStringLiteral("A Battle.net chat robot with its own AIML chat engine."),
                           red, green, blue);
    console_.writeFadeLine(QStringLiteral("[BOT] Grabbing news..."), 220, 220, 120);
    loadConfig();
}

} // namespace talvoro
