// What the robot does with a line the operator sends: "//" lines are
// commands for the robot, everything else is said in the channel and counted
// in Stored/InBot.
#pragma once

#include <QString>

namespace talvoro {

class SettingsStore;
struct RobotActions;

void submitTypedLine(const QString& text, SettingsStore& store, const RobotActions& actions);

} // namespace talvoro
