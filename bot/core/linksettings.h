// How the robot keeps a quiet link alive and when it gives a silent one up,
// from [Stored] in Config.ini. Every value is clamped to a range in which a
// healthy link is never dropped; only a link that stops answering is.
#pragma once

#include <QString>

namespace talvoro {

class Console;
class SettingsStore;

struct LinkSettings {
    // TCP keepalive: probes start after this many seconds without hearing
    // from the server (0: no probes), then one every interval.
    int keepAlive = 60;
    int keepAliveInterval = 10;
    int keepAliveProbes = 6;
    // The robot's own SID_NULL after this many seconds without sending (0: none).
    int nullInterval = 30;
    // Seconds without anything from the server after which the robot gives
    // the link up itself (0: never). Servers send their own SID_NULL (PvPGN
    // every 120 s), so a value must stay well above theirs.
    int linkTimeout = 0;

    static constexpr int kLeastGiveUp = 30;     // a stall shorter than this is never a dead link
    static constexpr int kLeastLinkTimeout = 240;
    static constexpr int kLeastNullInterval = 10;

    // Seconds the system lets sent data or probes go unanswered before it
    // ends the connection (TCP_USER_TIMEOUT): the probes' whole span, and
    // never below kLeastGiveUp.
    int giveUpSeconds() const;
};

// Reads the keys of LinkSettings from [Stored]: a missing or empty key gives
// the default, a value out of range the nearest allowed one, with one line
// on the console for each value that was not taken as written.
LinkSettings readLinkSettings(SettingsStore& store, Console& console);

// One whole-seconds (or days) value of [Stored]: the default when missing or
// empty or not a number, 0 when `zeroAllowed` and written as 0, else
// clamped to [least, most]. A value not taken as written gets one console line.
int readStoredCount(SettingsStore& store, Console& console, const QString& key, int fallback, int least,
                    int most, bool zeroAllowed);

} // namespace talvoro
