// Flood rules as a table: lines and bytes in the sliding window, strikes that
// grow from a warning to a kick to a ban, and fade with time.
#include "floodguard.h"

#include <gtest/gtest.h>

using namespace talvoro::keeper;
using V = FloodGuard::Verdict;

namespace {

struct Step {
    uint32_t at; // ms
    int bytes;
    V expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(FloodGuard, VerdictsFollowTheWindowAndTheStrikes) {
    FloodRules rules; // 5 lines, 600 bytes, 8 s window, one strike fades per 120 s
    const std::vector<Case> cases = {
        {"five lines in the window are fine, the sixth warns",
         {{0, 10, V::None}, {100, 10, V::None}, {200, 10, V::None}, {300, 10, V::None},
          {400, 10, V::None}, {500, 10, V::Warn}}},
        {"lines spread wider than the window never flood",
         {{0, 10, V::None}, {2000, 10, V::None}, {4000, 10, V::None}, {6000, 10, V::None},
          {8000, 10, V::None}, {10000, 10, V::None}, {12000, 10, V::None}}},
        {"bytes flood on their own",
         {{0, 300, V::None}, {100, 300, V::None}, {200, 1, V::Warn}}},
        {"warn, then kick, then ban while the strikes stand",
         {{0, 700, V::Warn}, {1000, 700, V::Kick}, {2000, 700, V::Ban}, {3000, 700, V::Ban}}},
        {"one strike fades per decay period: a warning later is again only a kick",
         {{0, 700, V::Warn}, {1000, 700, V::Kick}, {121000, 700, V::Kick}}},
        {"after two decay periods everything is forgiven",
         {{0, 700, V::Warn}, {1000, 700, V::Kick}, {240000, 700, V::Warn}}},
        {"a strike empties the window, so the next flood needs a full window again",
         {{0, 10, V::None}, {1, 10, V::None}, {2, 10, V::None}, {3, 10, V::None}, {4, 10, V::None},
          {5, 10, V::Warn}, {6, 10, V::None}, {7, 10, V::None}}},
        {"ticks that wrap around do not break the window",
         {{0xFFFFFF00u, 10, V::None}, {0xFFFFFF80u, 10, V::None}, {0x10u, 10, V::None},
          {0x20u, 10, V::None}, {0x30u, 10, V::None}, {0x40u, 10, V::Warn}}},
    };
    for (const Case& c : cases) {
        FloodGuard guard;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(guard.line("user", c.steps[i].bytes, c.steps[i].at, rules), c.steps[i].expected)
                << c.name << ", step " << i;
    }
}

TEST(FloodGuard, UsersAreJudgedApartAndTheFollowedSetStaysBounded) {
    FloodRules rules;
    FloodGuard guard;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(guard.line("a", 10, uint32_t(i), rules), V::None);
    EXPECT_EQ(guard.line("b", 10, 6, rules), V::None); // someone else's line is not a's flood
    EXPECT_EQ(guard.line("a", 10, 7, rules), V::Warn);
    // A crowd of one-line speakers: the oldest quiet ones are forgotten.
    for (int i = 0; i < 3 * FloodGuard::kMaxUsers; ++i)
        guard.line(QStringLiteral("u%1").arg(i), 10, uint32_t(100 + i), rules);
    EXPECT_LE(guard.followed(), FloodGuard::kMaxUsers);
}
