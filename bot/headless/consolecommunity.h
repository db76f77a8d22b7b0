// The terminal's ":clan" and ":friends": the robot account's clan (members
// with rank and online state) and friends list, read through the robot's
// port.
#pragma once

#include <QString>
#include <QStringList>

namespace talvoro {

class CommunityView;

QStringList consoleClan(CommunityView* community);
QStringList consoleFriends(CommunityView* community);

} // namespace talvoro
