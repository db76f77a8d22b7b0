// The chat server's flood quota and the robot's bookkeeping against it.
//
// The server counts each chat line as one per started QuotaBytes bytes, sums
// the counts of the lines of the last QuotaSeconds seconds (kept in whole
// seconds) together with the new one, refuses the line when the sum reaches
// QuotaRefuse (the refused line still counts), refuses any line longer than
// QuotaLongest bytes and disconnects when the sum reaches QuotaDisconnect.
// The numbers are settings in [Stored]; missing or unusable values give the
// public server's defaults.
#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace talvoro {
class SettingsStore;
}

namespace talvoro::talk {

struct QuotaRules {
    int bytesPerCount = 40;
    int windowSeconds = 5;
    int refuseAt = 5;
    int disconnectAt = 10;
    int longestLine = 200;

    static QuotaRules fromSettings(SettingsStore& store);

    // What one line of `bytes` bytes counts.
    int countOf(qsizetype bytes) const;
    // The longest line that can get through on its own: short enough for the
    // server and counting less than the refusing sum.
    int longestSendable() const;
};

// The lines the robot has sent lately. A line is taken to count for one
// second more than the window, because the server keeps whole seconds and
// its second boundary is unknown here, and a little longer still, because the
// network can bunch lines up on their way.
class QuotaTracker {
public:
    static constexpr uint32_t kMarginMs = 250;

    static uint32_t holdMs(const QuotaRules& rules);
    // Milliseconds to wait before a line of `bytes` bytes may go; 0 for now.
    uint32_t waitBefore(const QuotaRules& rules, uint32_t now, qsizetype bytes);
    void sent(const QuotaRules& rules, uint32_t now, qsizetype bytes);
    void reset() { lines_.clear(); }
    // The sum the server holds now for the lines sent lately (for status pages).
    int load(const QuotaRules& rules, uint32_t now) const;

private:
    void forget(uint32_t hold, uint32_t now);

    struct Line {
        uint32_t at;
        int count;
    };
    QList<Line> lines_; // oldest first
};

} // namespace talvoro::talk
