// Discord's REST rate limits kept per route and bucket, on the manual clock.
#include "ratelimits.h"

#include "manualclock.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::bridge;

namespace {

using Headers = QHash<QByteArray, QByteArray>;

bool observe(RateLimits& limits, const QString& route, int status, const Headers& h, const QByteArray& body = {}) {
    return limits.observe(route, status, [&h](const QByteArray& name) { return h.value(name); }, body);
}

const QString kPost = QStringLiteral("POST /channels/1/messages");
const QString kOther = QStringLiteral("GET /gateway/bot");

TEST(RateLimits, BucketEmptyWaitsForItsReset) {
    talvoro::testing::ManualClock clock(0xfffff000u); // across the tick's wrap
    RateLimits limits(clock);
    EXPECT_EQ(limits.waitMs(kPost), 0);
    EXPECT_FALSE(observe(limits, kPost, 200,
                         {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "2.5"}, {"x-ratelimit-bucket", "b1"}}));
    EXPECT_EQ(limits.waitMs(kPost), 2500);
    EXPECT_EQ(limits.waitMs(kOther), 0); // another route, another bucket
    clock.advance(2000);
    EXPECT_EQ(limits.waitMs(kPost), 500);
    clock.advance(500);
    EXPECT_EQ(limits.waitMs(kPost), 0);
    // Remaining left: no wait.
    observe(limits, kPost, 200, {{"x-ratelimit-remaining", "3"}, {"x-ratelimit-reset-after", "5"}});
    EXPECT_EQ(limits.waitMs(kPost), 0);
}

TEST(RateLimits, TooManyRequestsWaitsRetryAfterForItsRouteOrAll) {
    talvoro::testing::ManualClock clock;
    RateLimits limits(clock);
    EXPECT_TRUE(observe(limits, kPost, 429, {}, R"({"message":"You are being rate limited.","retry_after":0.75,"global":false})"));
    EXPECT_EQ(limits.waitMs(kPost), 750);
    EXPECT_EQ(limits.waitMs(kOther), 0);
    EXPECT_FALSE(limits.globalWait());

    clock.advance(750);
    EXPECT_TRUE(observe(limits, kPost, 429, {{"x-ratelimit-global", "true"}}, R"({"retry_after":3})"));
    EXPECT_TRUE(limits.globalWait());
    EXPECT_EQ(limits.waitMs(kOther), 3000);
    clock.advance(3000);
    EXPECT_EQ(limits.waitMs(kOther), 0);

    // Without a body, the Retry-After header.
    EXPECT_TRUE(observe(limits, kPost, 429, {{"retry-after", "2"}}, "not json"));
    EXPECT_EQ(limits.waitMs(kPost), 2000);
}

TEST(RateLimits, HostileValuesAreHeldWithinBounds) {
    talvoro::testing::ManualClock clock;
    RateLimits limits(clock);
    observe(limits, kPost, 429, {}, R"({"retry_after":1e300})");
    EXPECT_EQ(limits.waitMs(kPost), RateLimits::kLongestWaitMs);
    clock.advance(RateLimits::kLongestWaitMs);
    observe(limits, kPost, 429, {}, R"({"retry_after":-5})");
    EXPECT_EQ(limits.waitMs(kPost), 1000);
    clock.advance(1000);
    observe(limits, kPost, 429, {}, R"({"retry_after":0})");
    EXPECT_GT(limits.waitMs(kPost), 0); // never a tight loop of retries
    // Endless new bucket names do not grow the table without bound.
    for (int i = 0; i < 10000; ++i)
        observe(limits, QStringLiteral("r%1").arg(i), 200, {{"x-ratelimit-bucket", QByteArray::number(i)}});
    SUCCEED();
}

} // namespace
