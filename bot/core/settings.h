// Settings held in memory between two loads of Config.ini.
#pragma once

#include "linksettings.h"
#include "wireencoding.h"

#include <QString>

namespace talvoro {

struct Settings {
    bool logging = false;  // mirrors "Logging To File"
    bool tray = true;      // mirrors "Minimize To Tray"; its check mark starts set
    bool operate = false;  // whether the robot answers
    bool useFocus = false; // focus mode of the reply policy
    QString master;        // lower case
    QString trigger;
    QString botType;
    bool reconnect = false; // [Stored] Reconnect; absent means off
    LinkSettings link;      // [Stored] KeepAlive... and LinkTimeout
    int keepLogDays = 0;    // [Stored] KeepLogs; 0 keeps every chat log
    WireEncoding wireEncoding = WireEncoding::Auto; // [Talvoro] WireEncoding
};

} // namespace talvoro
