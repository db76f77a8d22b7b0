// Writes on a full file system (here: a file size limit, so a write fails
// part way as it would on a full disk): a chat log line that does not fit
// is cut off again, Config.ini is written whole or not at all, and each
// kind of file is told once on the console, not once per write, while the
// robot goes on chatting.
#include "consolewriter.h"
#include "enginehost.h"
#include "loopbackrobot.h"
#include "profile.h"
#include "velwinengine.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// Files may grow no larger than `bytes` while it lives; writes past that
// fail (EFBIG, the signal ignored) as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldSignal_)(int) = nullptr;
};

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(FullDisk, AChatLogLineThatDoesNotFitIsCutOffAgainAndToldOnce) {
    HomeDir home;
    Settings settings;
    settings.logging = true;
    TextSurface surface;
    ConsoleWriter writer(surface, settings, home.path());
    writer.writeFadeLine("first line", 200, 200, 200);
    const QString path = filesIn(home.path() + "/Logs").value(0);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray before = fileBytes(home.path() + "/Logs/" + path);
    {
        FileSizeLimit full(before.size() + 5); // room for part of the next line only
        writer.writeFadeLine("a second line that does not fit", 200, 200, 200);
        writer.writeFadeLine("a third one", 200, 200, 200);
    }
    EXPECT_EQ(fileBytes(home.path() + "/Logs/" + path), before);
    EXPECT_EQ(surface.lines().filter("Cannot write the chat log").size(), 1) << surface.all.toStdString();
    EXPECT_EQ(surface.lines().last(), "a third one"); // the console goes on
    writer.writeFadeLine("room again", 200, 200, 200);
    EXPECT_TRUE(fileBytes(home.path() + "/Logs/" + path).endsWith("] room again\r\n"));
}

TEST(FullDisk, ConfigIniIsWrittenWholeOrNotAtAllAndToldOncePerRunOfFailures) {
    HomeDir home(linkConfig(6112, "Channel=41\r\n"));
    const QByteArray before = fileBytes(home.configPath());
    Profile profile(home.configPath());
    QStringList told;
    profile.onWriteFailure = [&](const QString& why) { told.append(why); };
    {
        FileSizeLimit full(before.size() / 2);
        raiseCounter(profile, "Stored", "Channel");
        profile.writeSetting("Stored", "Whispers", "3");
        EXPECT_FALSE(profile.rewriteValue("Stored", "Channel", "7"));
    }
    EXPECT_EQ(fileBytes(home.configPath()), before);
    EXPECT_EQ(filesIn(home.path()), QStringList({"Config.ini"})); // no half-written copy beside it
    ASSERT_EQ(told.size(), 1);
    EXPECT_FALSE(told[0].isEmpty());
    raiseCounter(profile, "Stored", "Channel");
    EXPECT_EQ(profile.readSetting("Stored", "Channel"), "42");
    {
        FileSizeLimit full(16);
        raiseCounter(profile, "Stored", "Channel");
    }
    EXPECT_EQ(told.size(), 2); // a new run of failures is told again
}

TEST(FullDisk, TheEngineLibraryIsNotPutInPlaceCutShort) {
    static const QByteArray library(64 * 1024, 'L');
    talk::addProgramResource(talk::kEngineResourceType, 4242, reinterpret_cast<const unsigned char*>(library.data()),
                             std::size_t(library.size()));
    QTemporaryDir dir;
    const QString path = dir.path() + "/libvelwin.so";
    QString error;
    {
        FileSizeLimit full(library.size() / 2);
        EXPECT_FALSE(talk::WriteResourceFile(4242, path, &error));
    }
    EXPECT_FALSE(QFileInfo::exists(path)) << QFileInfo(path).size();
    EXPECT_TRUE(error.startsWith("Cannot write " + path)) << error.toStdString();
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
    EXPECT_TRUE(talk::WriteResourceFile(4242, path, &error)) << error.toStdString();
    EXPECT_EQ(fileBytes(path), library);
}

bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    if (!QDir().mkpath(to)) return false;
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (QFileInfo(path).isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target)) return false;
    }
    return true;
}

TEST(FullDisk, TheRobotGoesOnChattingAndTellsEachKindOfFileOnce) {
    const QString library = QStringLiteral(LINK_BUILD_DIR "/lib/libvelwin.so");
    const QString personality = QStringLiteral(LINK_BUILD_DIR "/bin/BotType/default");
    if (!QFileInfo::exists(library) || !QFileInfo(personality + "/data").isDir())
        GTEST_SKIP() << "needs the built velwin library and the default personality";
    RobotSetup setup;
    setup.botType = "default";
    setup.logging = true;
    setup.engine = talk::VelwinEngine::creator(library.toStdString());
    setup.prepare = [&](const QString& home) { ASSERT_TRUE(copyTree(personality, home + "/BotType/default")); };
    ManualClock clock;
    LoggedOnRobot r("", &clock, setup);
    r.server.behaviour().floodLimits = false; // its quota runs on real time, the robot's on the manual clock
    r.logOn();
    // Answers wait for the join guard, their spacing and the queue: time
    // moves on while the sockets work.
    auto answered = [&](qsizetype lines) {
        return waitFor(
            [&] {
                clock.advance(200);
                return r.server.log().filter(QRegularExpression("^CHAT ")).size() == lines;
            },
            20000);
    };
    clock.advance(2000);
    r.server.talk("bob", "hello there");
    ASSERT_TRUE(answered(1)) << r.dump();

    const QString home = r.home->path();
    const QString sessions = home + "/BotType/default/log/sessions";
    const QByteArray config = fileBytes(home + "/Config.ini");
    const QStringList sessionFiles = filesIn(sessions);
    ASSERT_FALSE(sessionFiles.isEmpty());
    {
        FileSizeLimit full(16);
        const QList<QPair<QByteArray, QByteArray>> lines = {
            {"bob", "what is your name"}, {"alice", "hello robot"}, {"bob", "how are you"}};
        for (int k = 0; k < lines.size(); ++k) {
            clock.advance(5000);
            r.server.talk(lines[k].first, lines[k].second);
            ASSERT_TRUE(answered(k + 2)) << r.dump();
        }
    }
    const QStringList console = r.surface.lines();
    EXPECT_EQ(console.filter("Cannot write the chat log").size(), 1) << r.dump();
    EXPECT_EQ(console.filter(QRegularExpression("Cannot write .*Config\\.ini")).size(), 1) << r.dump();
    EXPECT_EQ(console.filter("[BOT] Chat engine: Cannot write the session file").size(), 1) << r.dump();
    EXPECT_EQ(fileBytes(home + "/Config.ini"), config);
    EXPECT_EQ(filesIn(sessions), sessionFiles); // none half written beside them
    EXPECT_TRUE(r.loggedOn());
}

} // namespace
