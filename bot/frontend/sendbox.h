// What the send box does with a line the operator sends: "//" lines are
// commands for the robot, everything else is said in the channel and counted
// in Stored/InBot.
#pragma once

#include <QString>

namespace talvoro {

class SettingsStore;
struct RobotActions;

void submitTypedLine(const QString& text, SettingsStore& store, const RobotActions& actions);

// Whether Enter in the send box sends: never with Ctrl down, and only while
// connection 0 is logged on.
bool enterSends(bool ctrlDown, const RobotActions& actions);

inline constexpr int kSendBoxMaxLength = 245;

} // namespace talvoro
