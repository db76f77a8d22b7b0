// The day's chat log kept open between lines: each line in the right day's
// file with the stamp of local time across midnight and daylight-saving
// changes, and the file opened again whenever the one held may be gone.
#include "consolewriter.h"
#include "localoffset.h"
#include "logretention.h"
#include "manualclock.h"
#include "shelltestutil.h"

#include <QDir>
#include <QMap>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

// The process's time zone while it lives.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneFor() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

qint64 utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// What a local QDateTime shows at that instant: the times to match.
QDateTime systemLocal(qint64 utcMs) { return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::LocalTime); }

int systemOffset(qint64 utcMs) { return systemLocal(utcMs).offsetFromUtc(); }

// How many of this process's descriptors are open on `path`.
int openOn(const QString& path) {
    int n = 0;
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == QFileInfo(path).absoluteFilePath()) ++n;
    return n;
}

TEST(LocalOffset, ReadsAsTheSystemsLocalTimeThroughAYearOfZoneChanges) {
    // Whole-hour, half-hour and quarter-hour offsets, changing by an hour, by
    // half of one, or by three hours at an odd minute.
    const struct {
        const char* zone;
        int year;
    } zones[] = {{"Europe/Berlin", 2026},
                 {"America/St_Johns", 2026},
                 {"Australia/Lord_Howe", 2026},
                 {"Pacific/Chatham", 2026},
                 {"Antarctica/Casey", 2022}};
    for (const auto& z : zones) {
        SCOPED_TRACE(z.zone);
        ZoneFor tz(z.zone);
        ASSERT_NE(systemOffset(utc(z.year, 1, 15, 12, 0, 0)), systemOffset(utc(z.year, 7, 15, 12, 0, 0)))
            << "the zone's data is not installed (tzdata)";
        qint64 now = 0;
        LocalOffset clock([&] { return now; });
        auto check = [&](qint64 at) {
            now = at;
            const qint64 wall = clock.wallMs();
            const QDateTime want = systemLocal(at);
            ASSERT_EQ(LocalOffset::dateOf(wall), want.date()) << want.toString(Qt::ISODateWithMs).toStdString();
            ASSERT_EQ(LocalOffset::timeOf(wall), want.time()) << want.toString(Qt::ISODateWithMs).toStdString();
        };
        // Steps that meet no boundary on purpose; each change of offset is then
        // walked second by second, and each second's last millisecond.
        const qint64 step = 7 * 60 * 1000 + 13 * 1000 + 7;
        qint64 last = utc(z.year, 1, 1, 0, 0, 0);
        for (qint64 t = last; t < utc(z.year + 1, 1, 1, 0, 0, 0); t += step) {
            if (systemOffset(t) != systemOffset(last)) {
                for (qint64 s = last - last % 1000; s < t; s += 1000) {
                    check(s - 1);
                    check(s);
                }
            }
            check(t);
            last = t;
        }
        // The clock set back, and forward by more than a day.
        check(utc(z.year, 7, 1, 10, 30, 0));
        check(utc(z.year, 2, 1, 10, 30, 0));
        check(utc(z.year, 2, 3, 23, 59, 59, 999));
    }
}

TEST(ConsoleLog, StampsAndDaysFollowLocalTimeAcrossMidnightAndDaylightSaving) {
    ZoneFor berlin("Europe/Berlin");
    HomeDir home;
    TextSurface surface;
    Settings settings;
    settings.logging = true;
    qint64 now = 0;
    ConsoleWriter writer(surface, settings, home.path(), LocalOffset([&] { return now; }));
    const struct {
        qint64 at;
        QTime shown;
        QDate day;
    } steps[] = {
        {utc(2025, 12, 31, 22, 59, 59, 999), QTime(23, 59, 59), QDate(2025, 12, 31)},
        {utc(2025, 12, 31, 23, 0, 0), QTime(0, 0, 0), QDate(2026, 1, 1)},
        {utc(2026, 3, 29, 0, 59, 59, 999), QTime(1, 59, 59), QDate(2026, 3, 29)}, // summer time begins
        {utc(2026, 3, 29, 1, 0, 0), QTime(3, 0, 0), QDate(2026, 3, 29)},
        {utc(2026, 3, 29, 21, 59, 59), QTime(23, 59, 59), QDate(2026, 3, 29)},
        {utc(2026, 3, 29, 22, 0, 0), QTime(0, 0, 0), QDate(2026, 3, 30)},
        {utc(2026, 10, 25, 0, 59, 59, 999), QTime(2, 59, 59), QDate(2026, 10, 25)}, // and ends
        {utc(2026, 10, 25, 1, 0, 0), QTime(2, 0, 0), QDate(2026, 10, 25)},
        {utc(2026, 10, 25, 22, 59, 59), QTime(23, 59, 59), QDate(2026, 10, 25)},
        {utc(2026, 10, 25, 23, 0, 0), QTime(0, 0, 0), QDate(2026, 10, 26)},
    };
    QMap<QString, QByteArray> logs;
    QStringList shown;
    for (int i = 0; i < int(std::size(steps)); ++i) {
        now = steps[i].at;
        const QString text = QStringLiteral("line %1").arg(i);
        writer.writeFadeLine(text, 200, 200, 200);
        const QString stamp = QLatin1Char('[') + ConsoleWriter::timeText(steps[i].shown) + QStringLiteral("] ");
        shown << stamp + text;
        logs[writer.logFilePath(steps[i].day)] += (stamp + text).toLatin1() + "\r\n";
    }
    EXPECT_EQ(surface.all.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), shown);
    EXPECT_EQ(QDir(home.path() + "/Logs").entryList(QDir::Files).size(), logs.size());
    for (auto it = logs.cbegin(); it != logs.cend(); ++it)
        EXPECT_EQ(fileBytes(it.key()), it.value()) << it.key().toStdString();
}

struct OpenLog : ::testing::Test {
    HomeDir home;
    TextSurface surface;
    Settings settings;
    QDateTime now{QDate(2026, 5, 4), QTime(12, 0, 0)};
    ConsoleWriter writer{surface, settings, home.path(), [this] { return now; }};
    QString path = writer.logFilePath(now);
    QByteArray line(const char* text) const {
        return (QLatin1Char('[') + ConsoleWriter::timeText(now.time()) + QStringLiteral("] ") + text).toLatin1() +
               "\r\n";
    }
    void SetUp() override { settings.logging = true; }
};

TEST_F(OpenLog, OneDescriptorStaysOpenAndIsOpenedAgainWhenTheFileMayBeGone) {
    writer.logChatLine("one");
    writer.logChatLine("two");
    EXPECT_EQ(openOn(path), 1);
    EXPECT_EQ(fileBytes(path), line("one") + line("two"));

    // Removed behind its back and said so: the next line starts a new file.
    QFile::remove(path);
    writer.reopenLog();
    writer.logChatLine("three");
    EXPECT_EQ(fileBytes(path), line("three"));

    // Logging off lets the file go; on again, it is opened by name.
    settings.logging = false;
    writer.logChatLine("not logged");
    EXPECT_EQ(openOn(path), 0);
    ASSERT_TRUE(QFile::rename(path, path + ".old"));
    settings.logging = true;
    writer.logChatLine("four");
    EXPECT_EQ(fileBytes(path), line("four"));
    EXPECT_EQ(fileBytes(path + ".old"), line("three"));
    EXPECT_EQ(openOn(path), 1);
}

TEST_F(OpenLog, RetentionRemovingTheOpenLogMakesTheNextLineStartItAgain) {
    writer.logChatLine("before");
    settings.keepLogDays = 1;
    ManualClock clock;
    LogRetention retention(settings, writer, clock, home.path(), [] { return QDateTime::currentDateTime().addDays(3); });
    ASSERT_EQ(retention.sweep(), 1);
    writer.logChatLine("after");
    EXPECT_EQ(fileBytes(path), line("[BOT] Removed 1 chat log older than 1 days.") + line("after"));
    EXPECT_EQ(openOn(path), 1);
}

TEST_F(OpenLog, AFailedLineIsToldOnceAndTheNextLineTriesAgain) {
    ASSERT_TRUE(QDir(home.path() + "/Logs").removeRecursively());
    writer.writeFadeLine("lost", 200, 200, 200);
    writer.writeFadeLine("lost too", 200, 200, 200);
    ASSERT_TRUE(QDir(home.path()).mkdir("Logs"));
    writer.writeFadeLine("kept", 200, 200, 200);
    EXPECT_EQ(fileBytes(path), line("kept"));
    EXPECT_EQ(surface.lines().filter("Cannot write the chat log").size(), 1);
    // A new run of failures is told again.
    ASSERT_TRUE(QDir(home.path() + "/Logs").removeRecursively());
    writer.reopenLog();
    writer.writeFadeLine("lost again", 200, 200, 200);
    EXPECT_EQ(surface.lines().filter("Cannot write the chat log").size(), 2);
}

} // namespace
