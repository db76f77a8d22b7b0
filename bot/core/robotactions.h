// What the window's menus and send box ask of the robot. The composition root
// fills these with the Battle.net client, the conversation and the engine
// binding; the window never reaches past them.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace talvoro {

struct RobotActions {
    std::function<void(uint16_t index)> openConnection;
    std::function<void(uint16_t index)> closeConnection;
    std::function<void(const QString& command)> runCommand;
    std::function<void(const QString& text, bool whisper, const QString& target)> sendReply;
    std::function<bool()> restartEngine; // false: the engine could not be started
    std::function<void()> exitEngine;
    std::function<QString(const QString& text)> replaceAscii;
    std::function<bool()> isLoggedOn; // connection 0
};

} // namespace talvoro
