// When the send box sends: every front end asks the same question before it
// hands a typed line to the robot (which applies the send box's rule).
#pragma once

#include "robotport.h"

namespace talvoro {

// Whether Enter in the send box sends: never with Ctrl down, and only while
// connection 0 is logged on.
bool enterSends(bool ctrlDown, RobotPort& robot);

} // namespace talvoro
