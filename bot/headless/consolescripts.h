// The terminal's ":scripts" and ":script reload|enable|disable NAME": the
// scripting host's list and controls through the robot's port.
#pragma once

#include <QString>
#include <QStringList>

namespace talvoro {

class ScriptControl;

// The lines to print for `args` (the words after ":scripts" or ":script").
QStringList consoleScripts(ScriptControl* scripts, bool list, const QString& args);

} // namespace talvoro
