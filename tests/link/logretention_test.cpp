// [Stored] KeepLogs: daily chat logs last written longer ago than that go,
// at start and once a day; nothing else in Logs/ is touched.
#include "logretention.h"

#include "fakes.h"
#include "loopbackrobot.h"
#include "manualclock.h"
#include "shelltestutil.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// A file in Logs/ last written `days` ago.
void oldFile(const QString& path, int days) {
    writeBytes(path, "[12:00:00] line\r\n");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

struct Retention : ::testing::Test {
    QString log(const QString& name) const { return home.path() + "/Logs/" + name; }
    bool has(const QString& name) const { return QFileInfo::exists(log(name)); }

    HomeDir home;
    Settings settings;
    RecordingConsole console;
    ManualClock clock;
    LogRetention retention{settings, console, clock, home.path()};
};

TEST_F(Retention, OldDailyLogsGoAndNothingElse) {
    oldFile(log("Tv-1-2-2020.txt"), 400);
    oldFile(log("Tv-5-1-2026.txt"), 8);
    oldFile(log("Tv-5-3-2026.txt"), 6);
    oldFile(log("notes.txt"), 400);
    oldFile(log("Tv-old.log"), 400);
    QTemporaryDir elsewhere;
    oldFile(elsewhere.path() + "/Tv-kept.txt", 400);
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/Tv-kept.txt", log("Tv-link.txt")));

    retention.start(); // KeepLogs unset: every log stays
    EXPECT_TRUE(has("Tv-1-2-2020.txt"));
    EXPECT_TRUE(console.lines.isEmpty());

    settings.keepLogDays = 7;
    EXPECT_EQ(retention.sweep(), 2);
    EXPECT_FALSE(has("Tv-1-2-2020.txt"));
    EXPECT_FALSE(has("Tv-5-1-2026.txt"));
    for (const char* kept : {"Tv-5-3-2026.txt", "notes.txt", "Tv-old.log"}) EXPECT_TRUE(has(kept)) << kept;
    EXPECT_TRUE(QFileInfo(log("Tv-link.txt")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + "/Tv-kept.txt"));
    EXPECT_EQ(console.lines, QStringList({"[BOT] Removed 2 chat logs older than 7 days."}));
}

TEST_F(Retention, SweepsOnceADay) {
    settings.keepLogDays = 3;
    retention.start();
    oldFile(log("Tv-1-1-2026.txt"), 10);
    clock.advance(LogRetention::kDayMs - 1);
    EXPECT_TRUE(has("Tv-1-1-2026.txt"));
    clock.advance(1);
    EXPECT_FALSE(has("Tv-1-1-2026.txt"));
    oldFile(log("Tv-1-2-2026.txt"), 10);
    clock.advance(LogRetention::kDayMs);
    EXPECT_FALSE(has("Tv-1-2-2026.txt"));
    EXPECT_EQ(console.lines.size(), 2);
}

TEST(RetentionAtStart, TheRobotReadsKeepLogsAndSweepsWhenItStarts) {
    HomeDir home(linkConfig(6112, "KeepLogs=30\r\n"));
    oldFile(home.path() + "/Logs/Tv-1-1-2020.txt", 31);
    oldFile(home.path() + "/Logs/Tv-1-2-2020.txt", 29);
    QDir(home.path()).mkpath("BotType/quiet");
    TextSurface surface;
    RecordingView view;
    QTemporaryDir keys;
    ManualClock clock;
    Robot robot(surface, view,
                Robot::Options{home.path(), keys.path(), {}, [](QString*) { return std::make_unique<SilentEngine>(); },
                               {}, &clock, &clock, [] { return 0.0; }});
    robot.start();
    EXPECT_EQ(robot.settings().keepLogDays, 30);
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Logs/Tv-1-1-2020.txt"));
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/Logs/Tv-1-2-2020.txt"));
    EXPECT_TRUE(surface.lines().contains("[BOT] Removed 1 chat log older than 30 days."))
        << surface.lines().join("\n").toStdString();
}

} // namespace
