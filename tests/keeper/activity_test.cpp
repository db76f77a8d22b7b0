// The channel's life in counters: what one hour of chat events becomes, the
// hour and the day turning, the robot's own lines left out, and counts kept
// (within bounds) while the store refuses them. On a manual clock and a
// store that records what it is given.
#include "activityrecorder.h"
#include "fleetheartbeat.h"
#include "manualclock.h"
#include "storefake.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::activity;
using talvoro::testing::ManualClock;

namespace {

class CountingStore : public store::NullStore {
public:
    store::StoreResult addActivity(const QList<store::ActivityHour>& h, const QList<store::ChatterDay>& c) override {
        if (refuse) return store::StoreResult::failure("away");
        hours << h;
        chatters << c;
        return {};
    }
    store::StoreResult heartbeat(const store::FleetRobot& self) override {
        beats << self;
        return {};
    }
    bool refuse = false;
    QList<store::ActivityHour> hours;
    QList<store::ChatterDay> chatters;
    QList<store::FleetRobot> beats;
};

ChatEvent event(ChatEventKind kind, const QString& name, const QString& text = {}) {
    ChatEvent e;
    e.id = uint32_t(kind);
    e.name.shown = name;
    e.name.account = name.toLower();
    e.text = text;
    return e;
}

struct Recorder : ::testing::Test {
    Recorder() {
        hooks.nowUtc = [this] { return now; };
        hooks.localDay = [](const QDateTime& at) { return at.addSecs(3600).date(); }; // the robot one hour east
        hooks.usersNow = [this] { return users; };
        hooks.isRobot = [](const ChatName& n) { return n.shown == "Talvoro"; };
    }
    // Time passes for both clocks.
    void pass(int ms) {
        now = now.addMSecs(ms);
        clock.advance(uint32_t(ms));
    }
    int lines(const QDateTime& hour) const {
        int n = 0;
        for (const store::ActivityHour& h : store.hours)
            if (h.hour == hour) n += h.lines;
        return n;
    }
    CountingStore store;
    ManualClock clock;
    QDateTime now{QDate(2026, 12, 14), QTime(22, 58), Qt::UTC};
    int users = 3;
    ActivityRecorder::Hooks hooks;
};

} // namespace

TEST_F(Recorder, AnHourOfEventsBecomesItsCountersOnceAMinute) {
    ActivityRecorder r(store, clock, clock, "Talvoro", hooks);
    r.chatEvent(event(ChatEventKind::Channel, "", "Op Talvoro"));
    for (int i = 0; i < 3; ++i) r.chatEvent(event(ChatEventKind::Talk, "Alice", "hi"));
    r.chatEvent(event(ChatEventKind::Emote, "bob", "waves"));
    r.chatEvent(event(ChatEventKind::Talk, "Talvoro", "You have no mail.")); // the robot's own
    users = 5;
    r.chatEvent(event(ChatEventKind::Join, "carol"));
    r.chatEvent(event(ChatEventKind::Leave, "carol"));
    EXPECT_TRUE(store.hours.isEmpty()) << "nothing goes before the minute";
    pass(ActivityRecorder::kMinuteMs);
    ASSERT_EQ(store.hours.size(), 1);
    const store::ActivityHour& h = store.hours.first();
    EXPECT_EQ(h.robot, "Talvoro");
    EXPECT_EQ(h.channel, "op talvoro");
    EXPECT_EQ(h.hour, QDateTime(QDate(2026, 12, 14), QTime(22, 0), Qt::UTC));
    EXPECT_EQ(h.lines, 4);
    EXPECT_EQ(h.joins, 1);
    EXPECT_EQ(h.leaves, 1);
    EXPECT_EQ(h.usersPeak, 5);
    EXPECT_EQ(h.userMinutes, 5);
    EXPECT_EQ(h.minutes, 1);
    QHash<QString, int> said;
    for (const store::ChatterDay& c : store.chatters) said[c.name] += c.lines;
    EXPECT_EQ(said, (QHash<QString, int>{{"alice", 3}, {"bob", 1}}));
    EXPECT_EQ(store.chatters.first().day, QDate(2026, 12, 14)) << "the robot's local day";
}

TEST_F(Recorder, TheHourAndTheDayTurnAndRefusedCountsWait) {
    ActivityRecorder r(store, clock, clock, "Talvoro", hooks);
    r.chatEvent(event(ChatEventKind::Channel, "", "Keep"));
    r.chatEvent(event(ChatEventKind::Talk, "alice", "before"));
    pass(2 * 60000); // 23:00: a new UTC hour, and local midnight
    r.chatEvent(event(ChatEventKind::Talk, "alice", "after"));
    store.refuse = true;
    pass(60000);
    EXPECT_TRUE(store.hours.isEmpty() || lines(QDateTime(QDate(2026, 12, 14), QTime(23, 0), Qt::UTC)) == 0);
    store.refuse = false;
    pass(60000);
    EXPECT_EQ(lines(QDateTime(QDate(2026, 12, 14), QTime(22, 0), Qt::UTC)), 1);
    EXPECT_EQ(lines(QDateTime(QDate(2026, 12, 14), QTime(23, 0), Qt::UTC)), 1);
    QSet<QDate> days;
    for (const store::ChatterDay& c : store.chatters) days << c.day;
    EXPECT_EQ(days, (QSet<QDate>{QDate(2026, 12, 14), QDate(2026, 12, 15)}));

    // A flood of new names waits for the next minute rather than growing the table.
    for (int i = 0; i < ActivityRecorder::kMostChatters + 500; ++i)
        r.chatEvent(event(ChatEventKind::Talk, QString("u%1").arg(i), "x"));
    store.chatters.clear();
    pass(60000);
    EXPECT_EQ(store.chatters.size(), ActivityRecorder::kMostChatters);
    EXPECT_EQ(lines(QDateTime(QDate(2026, 12, 14), QTime(23, 0), Qt::UTC)), 1 + ActivityRecorder::kMostChatters + 500)
        << "every line counts for the hour";
}

TEST(Heartbeat, BeatsEveryThirtySecondsAtOnceOnAChangeAndStopsWithAWord) {
    CountingStore store;
    ManualClock clock;
    QString state = "offline";
    {
        FleetHeartbeat beat(store, clock, [&] { return store::FleetRobot{"Talvoro@bnet", "Talvoro", "bnet", "", state}; });
        ASSERT_EQ(store.beats.size(), 1);
        clock.advance(FleetHeartbeat::kBeatMs - 1);
        EXPECT_EQ(store.beats.size(), 1);
        clock.advance(1);
        EXPECT_EQ(store.beats.size(), 2);
        beat.changed(); // nothing moved
        EXPECT_EQ(store.beats.size(), 2);
        state = "in chat";
        beat.changed();
        EXPECT_EQ(store.beats.size(), 3);
        EXPECT_EQ(store.beats.last().state, "in chat");
    }
    EXPECT_EQ(store.beats.last().state, "stopped");
    const qsizetype after = store.beats.size();
    clock.advance(FleetHeartbeat::kBeatMs * 2);
    EXPECT_EQ(store.beats.size(), after);
}
