// Counts the channel's life for the Activity page, cheaply: per hour the
// lines said, joins, leaves and the users present (counted once a minute,
// and the most at once); per local day each chatter's lines. The counts
// wait in memory and are added to the store once a minute (and when the
// recorder ends), a few upserts a minute however busy the channel is, never
// a row per line. While the store refuses them they are kept (the oldest
// hours dropped past a bound) and go with the next flush.
//
// Lives on the robot's thread; the store and timers must outlive it.
#pragma once

#include "chatevent.h"
#include "keeperstore.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace talvoro {
class TickSource;
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::activity {

class ActivityRecorder {
public:
    struct Hooks {
        std::function<QDateTime()> nowUtc;     // empty = the system clock
        std::function<QDate(const QDateTime&)> localDay; // empty = the system's local date
        std::function<int()> usersNow;         // users in the channel now (the roster)
        std::function<bool(const ChatName&)> isRobot; // the robot's own lines are not counted
    };
    static constexpr int kMinuteMs = 60000;
    static constexpr int kMostChatters = 4096; // per day and channel, until the next flush
    static constexpr int kMostHours = 72;      // kept while the store refuses them

    ActivityRecorder(store::KeeperStore& store, TickSource& ticks, TimerFactory& timers, QString robot,
                     Hooks hooks);
    ~ActivityRecorder(); // flushes
    ActivityRecorder(const ActivityRecorder&) = delete;
    ActivityRecorder& operator=(const ActivityRecorder&) = delete;

    // Every decoded chat event of connection 0.
    void chatEvent(const ChatEvent& event);
    void connectionClosed();
    // What the minute timer does: one count of the users, then the counts to the store.
    void minute();
    bool flush();
    int waitingHours() const { return int(hours_.size()); }

private:
    struct HourKey {
        QString channel;
        QDateTime hour;
        friend bool operator==(const HourKey&, const HourKey&) = default;
    };
    friend size_t qHash(const HourKey& k, size_t seed) { return qHashMulti(seed, k.channel, k.hour); }

    store::ActivityHour& hour();
    void roll();
    void notePeak();

    store::KeeperStore& store_;
    TickSource& ticks_;
    QString robot_;
    Hooks hooks_;
    std::unique_ptr<Timer> timer_;
    QString channel_;                 // lower case; "" = in no channel
    QDateTime hourStart_;             // the current hour (UTC)
    QDate day_;                       // the current local day
    uint32_t rolledAt_ = 0;           // tick count of the last look at the clock
    uint32_t rollAfterMs_ = 0;        // when to look again: the hour's end, or a minute
    QHash<HourKey, store::ActivityHour> hours_;
    QHash<QString, store::ChatterDay> chatters_; // channel + '\n' + day + '\n' + name -> count
};

} // namespace talvoro::activity
