// [IRC] and [Discord] of Config.ini, read once when the bridge starts (and
// at every reload), with the secret files beside Config.ini: a network
// whose settings or secret do not check out is refused with one line that
// says why (never the secret), and the others run.
#pragma once

#include "bridge.h"
#include "irc/ircnetwork.h"

#include <QString>
#include <functional>
#include <memory>

namespace talvoro {
class PasswordVault;
class SettingsStore;
class TickSource;
class TimerFactory;
} // namespace talvoro

namespace talvoro::bridge {

// A value as the bridge reads it: a trailing " ; comment" (as the issue's
// example of the keys writes them) is not part of it.
QString bridgeSetting(SettingsStore& store, const QString& section, const QString& key);

struct IrcSettings {
    bool enabled = false;
    bool joins = false;
    irc::IrcConfig config;
    QString error; // "" when the settings can work
};
IrcSettings readIrcSettings(SettingsStore& store, const QString& home, PasswordVault* vault);

struct DiscordSettings {
    bool enabled = false;
    bool joins = false;
    QString channelId;
    QString token; // never shown
    QString api = QStringLiteral("https://discord.com/api/v10");
    QString error;
};
DiscordSettings readDiscordSettings(SettingsStore& store, const QString& home, PasswordVault* vault);

// What the robot hands the bridge to build it.
struct BridgeServices {
    SettingsStore& store;
    QString home;
    PasswordVault* vault = nullptr;
    TimerFactory& timers;
    TickSource& ticks;
    std::function<double()> random; // the back-off's jitter; empty = the system's
    // Builds the Discord network; empty = this build has none.
    std::function<std::unique_ptr<BridgeNetwork>(const DiscordSettings&, QString* error)> makeDiscord;
};

// The bridge with every network the settings enable; null when none is.
std::unique_ptr<Bridge> buildBridge(RobotPort& port, const BridgeServices& services, BridgeOptions options);

} // namespace talvoro::bridge
