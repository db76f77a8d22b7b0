// The terminal's ":bridges": each bridged network's state, where it is, the
// lines relayed each way and dropped, and its last error, through the
// robot's port.
#pragma once

#include <QStringList>

namespace talvoro {

class BridgeControl;

QStringList consoleBridges(BridgeControl* bridges);

} // namespace talvoro
