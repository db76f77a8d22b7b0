// The console feed's ring of kept lines: lines of every length go round it
// many times and come back whole, in order, with their colours; a watcher is
// told of new lines only while there is one.
#include "consolefeed.h"
#include "shelltestutil.h"

#include <gtest/gtest.h>

using namespace talvoro;
using namespace talvoro::web;
using talvoro::testing::TextSurface;

TEST(ConsoleFeed, KeptLinesSurviveGoingRoundTheRingAndWatchersAreToldOnlyWhileWatching) {
    TextSurface window;
    ConsoleFeed feed(window);
    int told = 0;
    bool watching = false;
    feed.onLine = [&](const ConsoleLine&) { ++told; };
    feed.watched = [&] { return watching; };
    const Rgb white{255, 255, 255}, name{1, 2, 3}, text{4, 5, 6};
    // Long and short lines, one to four segments, so kept room is reused by lines of other shapes.
    auto textOf = [](int i) { return i % 3 == 0 ? QString(300 + i % 50, QChar(u'a' + i % 26)) : QString::number(i); };
    auto write = [&](int i) {
        feed.insertAtEnd("[12:00:00] ", white);
        if (i % 4 != 0) feed.insertAtEnd(QStringLiteral("<u%1> ").arg(i), name);
        if (i % 5 != 0) feed.insertAtEnd(textOf(i), text);
        feed.insertAtEnd("\r\n", text);
    };
    const int total = 3 * ConsoleFeed::kKeptLines + 17;
    for (int i = 0; i < total; ++i) write(i);
    EXPECT_EQ(told, 0);

    const std::deque<ConsoleLine>& kept = feed.lines();
    ASSERT_EQ(kept.size(), size_t(ConsoleFeed::kKeptLines));
    for (size_t k = 0; k < kept.size(); ++k) {
        const int i = total - ConsoleFeed::kKeptLines + int(k);
        QList<ColorSegment> want = {{white, "[12:00:00] "}};
        if (i % 4 != 0) want.append({name, QStringLiteral("<u%1> ").arg(i)});
        if (i % 5 != 0) want.append({text, textOf(i)});
        ASSERT_EQ(kept[k].number, quint64(i + 1));
        ASSERT_EQ(kept[k].segments.size(), want.size()) << i;
        for (qsizetype s = 0; s < want.size(); ++s) {
            EXPECT_EQ(kept[k].segments[s].text, want[s].text) << i;
            EXPECT_EQ(kept[k].segments[s].color, want[s].color) << i;
        }
    }

    watching = true;
    write(total);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(feed.lines().back().number, quint64(total + 1));
    EXPECT_EQ(feed.lines().front().number, quint64(total + 2 - ConsoleFeed::kKeptLines));
}
