#include "sendbox.h"

namespace talvoro {

bool enterSends(bool ctrlDown, RobotPort& robot) { return !ctrlDown && robot.loggedOn(); }

} // namespace talvoro
