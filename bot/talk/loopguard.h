// Keeps the chat engine out of endless talk with another robot. Another
// robot in the channel answers every line of ours as ours answers every line
// of its own, so each answer starts the next. What gives it away:
//  - it answers the robot's answers quickly and again and again: more than
//    kQuickCount times in kWindowMs, each line within kQuickMs of the
//    robot's answer to it;
//  - its lines repeat or contain the robot's recent answers (an echo), twice
//    within kEchoWindowMs.
// Such a chatter is taken for a robot and gets no chat answers for a
// cool-down: kFirstCoolMs, doubled each time it is taken again (at most
// kLongestCoolMs), back to the first length once it has behaved for
// kForgiveMs. The console says once when a chatter is taken for a robot and
// once when its cool-down ends. On top of that a budget caps what slips
// through: at most [Talk] AnswersPerMinute channel answers to one chatter in
// any minute.
//
// Only the chat engine's answers count as the robot's lines (the keeper's
// answers, greets and idle lines never start an exchange). Everything runs
// on the injected clock; chatters are bounded in number and each one's
// memory in size.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace talvoro {
class Console;
class TickSource;
class Timer;
class TimerFactory;
} // namespace talvoro

namespace talvoro::talk {

class LoopGuard {
  public:
    static constexpr uint32_t kQuickMs = 5000;
    static constexpr int kQuickCount = 4;
    static constexpr uint32_t kWindowMs = 60000;
    static constexpr int kEchoCount = 2;
    static constexpr uint32_t kEchoWindowMs = 10 * 60000;
    static constexpr uint32_t kFirstCoolMs = 5 * 60000;
    static constexpr uint32_t kLongestCoolMs = 60 * 60000;
    static constexpr uint32_t kForgiveMs = 60 * 60000;
    static constexpr int kMaxChatters = 4096;
    static constexpr int kRecentLines = 8;
    // An answer shorter than this (letters and digits, spaces between
    // words) is too common to tell an echo by.
    static constexpr int kShortestEcho = 10;

    enum class Verdict { Answer, CoolingDown, OverBudget };

    LoopGuard(TickSource& ticks, TimerFactory& timers, Console& console);
    ~LoopGuard();
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

    // 0 = no budget.
    void setAnswersPerMinute(int answers) { budget_ = answers; }

    // A line from `key` (an account key) that the chat engine would answer,
    // as its wire bytes: weighs it as evidence, then says whether it may be
    // answered now.
    Verdict heard(const QString& key, const QString& shown, bool whisper, const QByteArray& wire);
    // An answer to `key` is to be queued; the owner tag to queue it with.
    // Channel answers count towards the budget from now on, at the time the
    // last of their lines goes out, so no minute on the wire holds more.
    QString answered(const QString& key, bool whisper);
    // A line of an answer went on the wire: `owner` is the tag the answer
    // was queued with, `wire` the bytes the chatter reads.
    void said(const QString& owner, const QByteArray& wire);
    // What an echo is compared by, on the wire's bytes (the same for both
    // robots): ASCII letters in lower case, digits and every byte above
    // ASCII as they are, one space between words.
    static QByteArray normalized(const QByteArray& wire);

    bool coolingDown(const QString& key) const;
    int followed() const { return int(chatters_.size()); }
    void clear();

  private:
    struct Answer {
        uint32_t id;
        uint32_t at;      // queued, then when its last line went out
        bool sent = false;
    };
    struct Chatter {
        QString shown;
        QList<uint32_t> quick;   // quick answers to the robot's, in the window
        QList<uint32_t> echoes;  // lines that echoed the robot's answers
        QList<Answer> answers;   // channel answers still in the budget's minute
        uint32_t lastSeen = 0;
        uint32_t saidTalk = 0;    // the robot's last answer line to them, in the channel
        uint32_t saidWhisper = 0; // and by whisper
        bool awaitingTalk = false;
        bool awaitingWhisper = false;
        bool cooling = false;
        uint32_t coolFrom = 0;
        uint32_t coolMs = 0;      // length of the last cool-down (0: never)
        uint32_t coolEnded = 0;
    };
    struct Line {
        std::string text; // normalized, padded with a space each side
        uint32_t at;
    };

    Chatter& chatter(const QString& key, uint32_t now);
    void prune(uint32_t now);
    bool echoes(const QByteArray& wire, uint32_t now);
    static void normalizeInto(const QByteArray& wire, std::string& out);
    void takeForRobot(const QString& key, Chatter& c, const QString& why, uint32_t now);
    void endCoolDowns();
    void armTimer(uint32_t now);
    static void dropBefore(QList<uint32_t>& times, uint32_t now, uint32_t span);
    static int inBudget(QList<Answer>& answers, uint32_t now);

    TickSource& ticks_;
    Console& console_;
    std::unique_ptr<Timer> timer_;
    QHash<QString, Chatter> chatters_;
    QList<Line> recent_; // the robot's latest answer lines, newest last
    std::string scratch_; // the line being compared, kept to spare an allocation a line
    int budget_ = 0;
    uint32_t nextAnswer_ = 0;
};

} // namespace talvoro::talk
