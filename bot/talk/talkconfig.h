// The conversation's own settings, the [Talk] section of Config.ini: whom
// the chat engine answers and how often. Read when the settings are loaded
// (start, "Reload Configuration", the configuration dialog); a missing or
// unusable value gives the default below and, when it was set, one console
// line saying so.
#pragma once

#include <QList>
#include <QString>

namespace talvoro {
class Console;
class SettingsStore;
} // namespace talvoro

namespace talvoro::talk {

enum class AnswerMode {
    All,       // every talk line and every whisper (the default)
    Addressed, // talk only when it names the robot; every whisper
    Whispers,  // whispers only
};

// A name from [Talk] Robots=: an account key (ASCII letters lower-cased,
// no "#N") and its gateway ("" = the robot's own).
struct RobotName {
    QString account;
    QString gateway;
    friend bool operator==(const RobotName&, const RobotName&) = default;
};

struct TalkConfig {
    static constexpr int kDefaultAnswersPerMinute = 5;
    static constexpr int kMaxRobots = 200;

    AnswerMode answer = AnswerMode::All;
    // Channel answers to one chatter in any minute; 0 = no limit.
    int answersPerMinute = kDefaultAnswersPerMinute;
    // Other robots the chat engine never answers.
    QList<RobotName> robots;

    static TalkConfig read(SettingsStore& store, Console* console = nullptr);
    // "a b, c@Azeroth": names separated by spaces or commas; at most
    // kMaxRobots, each at most 63 characters (longer ones are left out).
    static QList<RobotName> parseRobots(const QString& text);
    bool isListedRobot(const QString& account, const QString& gateway) const;
};

} // namespace talvoro::talk
