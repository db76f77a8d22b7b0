// The console's parts on their own: the console feed, the access rules and
// the [Web] settings.
#include "access.h"
#include "consolefeed.h"
#include "jsontext.h"
#include "manualclock.h"
#include "shelltestutil.h"
#include "websettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::web;
using talvoro::testing::ManualClock;
using talvoro::testing::TextSurface;

TEST(ConsoleFeed, CutsLinesMergesColoursAndKeepsTheLastFiveHundred) {
    TextSurface window;
    ConsoleFeed feed(window);
    QList<quint64> told;
    feed.onLine = [&](const ConsoleLine& l) { told << l.number; };
    feed.insertAtEnd("[12:00:00] ", {255, 255, 255});
    feed.insertAtEnd("a", {1, 2, 3});
    feed.insertAtEnd("b", {1, 2, 3});
    feed.insertAtEnd("c\r\nd", {4, 5, 6});
    EXPECT_EQ(window.all, "[12:00:00] abc\r\nd"); // the front end sees everything as before
    ASSERT_EQ(feed.lines().size(), 1u);
    const ConsoleLine& first = feed.lines().front();
    ASSERT_EQ(first.segments.size(), 3);
    EXPECT_EQ(first.segments[1].text, "ab");
    EXPECT_EQ(first.segments[2].text, "c");
    EXPECT_EQ(told, QList<quint64>({1}));

    feed.insertAtEnd(QString(20000, 'x'), {0, 0, 0}); // a line end that never comes
    feed.insertAtEnd("\r\n", {0, 0, 0});
    EXPECT_EQ(feed.lines().back().segments.last().text.size() + 1, ConsoleFeed::kLongestLine);
    for (int i = 0; i < 600; ++i) feed.insertAtEnd(QString::number(i) + "\r\n", {0, 0, 0});
    EXPECT_EQ(feed.lines().size(), size_t(ConsoleFeed::kKeptLines));
    EXPECT_EQ(feed.lines().back().segments.first().text, "599");
    EXPECT_EQ(feed.lines().back().number, 602u);
}

TEST(Access, SessionsExpireAndTheOldestGoesWhenFull) {
    ManualClock clock;
    Access access("the-right-token-1234567890", clock);
    const QHostAddress a(QStringLiteral("127.0.0.1"));
    const Access::SignInResult first = access.signIn(a, "the-right-token-1234567890");
    ASSERT_EQ(first.outcome, Access::SignIn::Ok);
    EXPECT_NE(first.session.id, first.session.csrf);
    EXPECT_TRUE(access.csrfMatches(first.session.id, first.session.csrf));
    EXPECT_FALSE(access.csrfMatches(first.session.id, first.session.id));
    EXPECT_FALSE(access.csrfMatches(first.session.id, ""));

    clock.advance(Access::kSessionIdleMs - 1);
    EXPECT_TRUE(access.session(first.session.id)); // used: idle time starts again
    clock.advance(Access::kSessionIdleMs - 1);
    EXPECT_TRUE(access.session(first.session.id));
    clock.advance(Access::kSessionIdleMs);
    EXPECT_FALSE(access.session(first.session.id));

    QList<QByteArray> ids;
    for (int i = 0; i <= Access::kMostSessions; ++i) {
        ids << access.signIn(a, "the-right-token-1234567890").session.id;
        clock.advance(1);
    }
    EXPECT_FALSE(access.session(ids.first()));
    EXPECT_TRUE(access.session(ids.last()));
}

TEST(Access, FailedSignInsWaitLongerPerAddressUpToAMinute) {
    ManualClock clock;
    Access access("the-right-token-1234567890", clock);
    const QHostAddress bad(QStringLiteral("10.0.0.9")), good(QStringLiteral("10.0.0.1"));
    uint32_t expected = 1000;
    for (int i = 0; i < 9; ++i) {
        const Access::SignInResult r = access.signIn(bad, "guess");
        ASSERT_EQ(r.outcome, Access::SignIn::Wrong) << i;
        EXPECT_EQ(r.retryAfterMs, std::min<uint32_t>(expected, 60000)) << i;
        EXPECT_EQ(access.signIn(bad, "guess").outcome, Access::SignIn::TooSoon);
        clock.advance(r.retryAfterMs);
        expected *= 2;
    }
    // Another address is not held up.
    EXPECT_EQ(access.signIn(good, "the-right-token-1234567890").outcome, Access::SignIn::Ok);
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "abcd"));
}

TEST(WebSettings, ListenTakesAnAddressAndAPort) {
    EXPECT_FALSE(parseListen("").enabled());
    const WebSettings local = parseListen("127.0.0.1:8470");
    EXPECT_TRUE(local.enabled());
    EXPECT_TRUE(local.loopback());
    EXPECT_EQ(local.port, 8470);
    const WebSettings v6 = parseListen("[::1]:9000");
    EXPECT_TRUE(v6.enabled() && v6.loopback());
    EXPECT_FALSE(parseListen("0.0.0.0:8470").loopback());
    for (const char* bad : {"localhost:8470", "127.0.0.1", "127.0.0.1:http", "127.0.0.1:70000", ":8470"})
        EXPECT_FALSE(parseListen(bad).error.isEmpty()) << bad;
}

TEST(JsonText, EveryStringComesBackAsItWasWritten) {
    const QList<std::pair<QString, QString>> cases = {
        {"plain", "plain"},
        {"quote \" and back\\slash", "quote \" and back\\slash"},
        {QString::fromLatin1("nul \0 bell \a tab \t line\r\n", 25), QString::fromLatin1("nul \0 bell \a tab \t line\r\n", 25)},
        {QString::fromUtf8("\u2028\u2029 snow \u2603 and a face \U0001F600"), QString::fromUtf8("\u2028\u2029 snow \u2603 and a face \U0001F600")},
        {"</script><img src=x onerror=alert(1)>", "</script><img src=x onerror=alert(1)>"},
        // A lone surrogate cannot be JSON text: it becomes the replacement character.
        {QString(QChar(0xD800)) + "x" + QChar(0xDC00), QString(QChar(0xFFFD)) + "x" + QChar(0xFFFD)},
    };
    for (const auto& [in, want] : cases) {
        QByteArray json = "[";
        appendJsonString(json, in);
        json += "]";
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
        EXPECT_EQ(doc.array().at(0).toString(), want) << json.constData();
        EXPECT_FALSE(json.contains('\n')) << "one line: " << json.constData();
    }
}
