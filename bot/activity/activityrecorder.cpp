#include "activityrecorder.h"

#include "clock.h"

#include <algorithm>

namespace talvoro::activity {

ActivityRecorder::ActivityRecorder(store::KeeperStore& store, TickSource& ticks, TimerFactory& timers, QString robot,
                                   Hooks hooks)
    : store_(store), ticks_(ticks), robot_(std::move(robot)), hooks_(std::move(hooks)), timer_(timers.createTimer()) {
    timer_->setCallback([this] { minute(); });
    timer_->setInterval(kMinuteMs);
    timer_->start();
    roll();
}

ActivityRecorder::~ActivityRecorder() { flush(); }

void ActivityRecorder::roll() {
    const QDateTime now = (hooks_.nowUtc ? hooks_.nowUtc() : QDateTime::currentDateTimeUtc()).toUTC();
    const QDateTime start(now.date(), QTime(now.time().hour(), 0), Qt::UTC);
    hourStart_ = start;
    day_ = hooks_.localDay ? hooks_.localDay(now) : now.toLocalTime().date();
    rolledAt_ = ticks_.tickCount();
    // Looked at again when the hour ends, and once a minute for the local day.
    rollAfterMs_ = uint32_t(std::clamp<qint64>(now.msecsTo(start.addSecs(3600)), 1, kMinuteMs));
}

store::ActivityHour& ActivityRecorder::hour() {
    if (ticksSince(ticks_.tickCount(), rolledAt_) >= rollAfterMs_) roll();
    store::ActivityHour& h = hours_[{channel_, hourStart_}];
    if (h.channel.isEmpty()) {
        h.robot = robot_;
        h.channel = channel_;
        h.hour = hourStart_;
    }
    return h;
}

void ActivityRecorder::notePeak() {
    if (channel_.isEmpty() || !hooks_.usersNow) return;
    store::ActivityHour& h = hour();
    h.usersPeak = std::max(h.usersPeak, hooks_.usersNow());
}

void ActivityRecorder::chatEvent(const ChatEvent& event) {
    switch (event.kind()) {
    case ChatEventKind::Channel:
        channel_ = event.text.trimmed().toLower();
        break;
    case ChatEventKind::ShowUser:
        notePeak();
        break;
    case ChatEventKind::Join:
        if (channel_.isEmpty()) break;
        ++hour().joins;
        notePeak();
        break;
    case ChatEventKind::Leave:
        if (!channel_.isEmpty()) ++hour().leaves;
        break;
    case ChatEventKind::Talk:
    case ChatEventKind::Emote: {
        if (channel_.isEmpty() || (hooks_.isRobot && hooks_.isRobot(event.name))) break;
        ++hour().lines;
        const QString& name = event.name.account;
        if (name.isEmpty()) break;
        const QString key = channel_ + QLatin1Char('\n') + day_.toString(Qt::ISODate) + QLatin1Char('\n') + name;
        auto it = chatters_.find(key);
        if (it == chatters_.end()) {
            // A flood of new names waits for the next flush rather than growing the table.
            if (chatters_.size() >= kMostChatters) break;
            it = chatters_.insert(key, {robot_, channel_, day_, name, 0});
        }
        ++it->lines;
        break;
    }
    default:
        break;
    }
}

void ActivityRecorder::connectionClosed() {
    flush();
    channel_.clear();
}

void ActivityRecorder::minute() {
    if (!channel_.isEmpty() && hooks_.usersNow) {
        store::ActivityHour& h = hour();
        const int users = hooks_.usersNow();
        h.userMinutes += users;
        h.minutes += 1;
        h.usersPeak = std::max(h.usersPeak, users);
    } else {
        roll();
    }
    flush();
}

bool ActivityRecorder::flush() {
    if (hours_.isEmpty() && chatters_.isEmpty()) return true;
    const store::StoreResult r = store_.addActivity(hours_.values(), chatters_.values());
    if (r) {
        hours_.clear();
        chatters_.clear();
        return true;
    }
    // Kept for the next try, within bounds: the oldest hours go first.
    while (hours_.size() > kMostHours) {
        auto oldest = std::min_element(hours_.begin(), hours_.end(),
                                       [](const auto& a, const auto& b) { return a.hour < b.hour; });
        hours_.erase(oldest);
    }
    return false;
}

} // namespace talvoro::activity
