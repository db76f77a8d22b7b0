#include "logretention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace talvoro {

LogRetention::LogRetention(const Settings& settings, Console& console, TimerFactory& timers, QString homeDir,
                           NowFn now)
    : settings_(settings), console_(console), logsDir_(std::move(homeDir) + QStringLiteral("/Logs")),
      now_(now ? std::move(now) : NowFn([] { return QDateTime::currentDateTime(); })),
      daily_(timers.createTimer()) {
    daily_->setInterval(kDayMs);
    daily_->setCallback([this] { sweep(); });
}

LogRetention::~LogRetention() = default;

void LogRetention::start() {
    sweep();
    daily_->start();
}

int LogRetention::sweep() {
    const int days = settings_.keepLogDays;
    if (days <= 0) return 0;
    const QDateTime cutoff = now_().addDays(-days);
    // Only the robot's own daily logs, never a link to somewhere else.
    const QFileInfoList logs =
        QDir(logsDir_).entryInfoList({QStringLiteral("Tv-*.txt")}, QDir::Files | QDir::NoSymLinks);
    int removed = 0;
    QString failed;
    for (const QFileInfo& log : logs) {
        if (log.lastModified() >= cutoff) continue;
        if (QFile::remove(log.absoluteFilePath()))
            ++removed;
        else if (failed.isEmpty())
            failed = log.absoluteFilePath();
    }
    // The writer keeps the day's log open; it opens it afresh after a removal.
    if (removed > 0) console_.reopenLog();
    if (removed > 0)
        console_.writeFadeLine(QStringLiteral("[BOT] Removed %1 chat log%2 older than %3 days.")
                                   .arg(removed)
                                   .arg(removed == 1 ? QString() : QStringLiteral("s"))
                                   .arg(days),
                               120, 220, 120);
    if (!failed.isEmpty())
        console_.writeFadeLine(QStringLiteral("[BOT] Cannot remove the old chat log %1.").arg(failed), 255, 100,
                               100);
    return removed;
}

} // namespace talvoro
