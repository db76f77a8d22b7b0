// The process-wide state and services that the subsystems share. Owned by the
// composition root (Robot); subsystems keep a reference for their lifetime.
#pragma once

#include "clock.h"
#include "connectionrecord.h"
#include "console.h"
#include "robotview.h"
#include "settings.h"
#include "settingsstore.h"

#include <QString>

namespace talvoro {

struct RobotContext {
    SettingsStore& store;
    Settings& settings;
    Console& console;
    Connections& connections;
    RobotView& view;
    TickSource& ticks;
    TimerFactory& timers;
    QString homeDir; // folder holding Config.ini, Logs/ and BotType/
};

} // namespace talvoro
