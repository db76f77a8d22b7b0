// [Stored] KeepAlive, KeepAliveInterval, KeepAliveProbes, NullInterval,
// LinkTimeout and KeepLogs: defaults, and values that could drop a healthy
// link (or are not numbers) replaced, each with one line saying so.
#include "linksettings.h"

#include "fakes.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

TEST(LinkSettings, ShippedDefaultsNoticeADeadLinkWithinThreeMinutes) {
    MemorySettings store;
    RecordingConsole console;
    const LinkSettings s = readLinkSettings(store, console);
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_EQ(s.keepAlive, 60);
    EXPECT_EQ(s.keepAliveInterval, 10);
    EXPECT_EQ(s.keepAliveProbes, 6);
    EXPECT_EQ(s.nullInterval, 30);
    EXPECT_EQ(s.linkTimeout, 0);
    EXPECT_EQ(s.giveUpSeconds(), 120);
    // A quiet robot writes SID_NULL within nullInterval; the system gives up
    // once it stays unanswered for giveUpSeconds.
    EXPECT_LE(s.nullInterval + s.giveUpSeconds(), 180);
}

TEST(LinkSettings, ValuesThatCouldDropAHealthyLinkAreReplaced) {
    struct Case {
        const char* key;
        const char* value;
        int LinkSettings::*field;
        int expected;
        bool said;
    };
    const Case cases[] = {
        {"KeepAlive", "0", &LinkSettings::keepAlive, 0, false}, // off: no probes
        {"KeepAlive", "2", &LinkSettings::keepAlive, 2, false},
        {"KeepAlive", "-5", &LinkSettings::keepAlive, 1, true},
        {"KeepAlive", "99999", &LinkSettings::keepAlive, 7200, true},
        {"KeepAlive", "soon", &LinkSettings::keepAlive, 60, true},
        {"KeepAlive", " ", &LinkSettings::keepAlive, 60, false},
        {"KeepAliveInterval", "0", &LinkSettings::keepAliveInterval, 1, true},
        {"KeepAliveProbes", "500", &LinkSettings::keepAliveProbes, 30, true},
        {"NullInterval", "0", &LinkSettings::nullInterval, 0, false},
        {"NullInterval", "1", &LinkSettings::nullInterval, LinkSettings::kLeastNullInterval, true},
        {"LinkTimeout", "0", &LinkSettings::linkTimeout, 0, false},
        // Below the servers' own SID_NULL interval it would drop quiet, healthy links.
        {"LinkTimeout", "60", &LinkSettings::linkTimeout, LinkSettings::kLeastLinkTimeout, true},
        {"LinkTimeout", "600", &LinkSettings::linkTimeout, 600, false},
        {"LinkTimeout", "1.5", &LinkSettings::linkTimeout, 0, true},
    };
    for (const Case& c : cases) {
        MemorySettings store;
        RecordingConsole console;
        store.writeSetting("Stored", c.key, c.value);
        const LinkSettings s = readLinkSettings(store, console);
        EXPECT_EQ(s.*c.field, c.expected) << c.key << "=" << c.value;
        EXPECT_EQ(console.lines.size(), c.said ? 1 : 0) << c.key << "=" << c.value;
        if (c.said && !console.lines.isEmpty()) {
            EXPECT_TRUE(console.lines[0].startsWith(QString("[BOT] [Stored] %1=").arg(c.key)))
                << console.lines[0].toStdString();
        }
    }
}

TEST(LinkSettings, TheSystemNeverGivesUpSoonerThanThirtySeconds) {
    LinkSettings s;
    s.keepAlive = 1;
    s.keepAliveInterval = 1;
    s.keepAliveProbes = 1;
    EXPECT_EQ(s.giveUpSeconds(), LinkSettings::kLeastGiveUp);
    s.keepAlive = 0; // probes off: the span of the probes still bounds unanswered data
    s.keepAliveInterval = 20;
    s.keepAliveProbes = 3;
    EXPECT_EQ(s.giveUpSeconds(), 60);
}

} // namespace
