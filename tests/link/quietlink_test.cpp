// A healthy link on which nobody says anything for 15 minutes of the manual
// clock is never given up: the robot's SID_NULL reaches the server, and a
// server that keeps the link alive its own way (PvPGN: SID_NULL every 120 s)
// is enough for the shortest LinkTimeout.
#include "loopbackrobot.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::testing;

namespace {

TEST(QuietLink, FifteenQuietMinutesNeverDropAHealthyLink) {
    struct Case {
        const char* name;
        QByteArray stored;
        int serverNullEveryS; // 0: the server sends nothing at all
    };
    const Case cases[] = {
        {"shipped settings, silent server", "", 0},
        {"shortest LinkTimeout, PvPGN-like server", "LinkTimeout=240\r\n", 120},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        LoggedOnRobot r(c.stored, &clock);
        r.logOn();
        const qsizetype nullsBefore = r.nullsReceived();
        const int minutes = 15;
        for (int s = 1; s <= minutes * 60; ++s) {
            clock.advance(1000);
            if (c.serverNullEveryS && s % c.serverNullEveryS == 0)
                r.server.sendRaw(LoopbackServer::packet(0x00, {}));
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(waitFor([&] { return r.nullsReceived() - nullsBefore >= minutes * 60 / 30; }))
            << c.name << ": " << r.nullsReceived() - nullsBefore << "\n" << r.dump();
        EXPECT_TRUE(r.loggedOn()) << c.name << "\n" << r.dump();
        EXPECT_EQ(r.server.connectionCount(), 1) << c.name;
        EXPECT_TRUE(r.surface.lines().filter("No answer").isEmpty()) << c.name << "\n" << r.dump();
        EXPECT_TRUE(r.surface.lines().filter("Socket closed").size() <= 1) << c.name << "\n" << r.dump();
    }
}

} // namespace
