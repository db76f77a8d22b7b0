// The outgoing queue: line forms, echo and counters, and the pacing waits.
#include "talkfixture.h"

#include "textroutines.h"
#include <QFile>

#include <cstdint>
#include <cstdio>

namespace talvoro::talk::testing {
namespace {

TEST_F(TalkTest, EachLineIsOneChatCommandOnConnectionZero) {
    talk.sendReply("hi", false, "");
    ASSERT_EQ(packets.size(), 1);
    EXPECT_EQ(packets[0], QByteArray("\xFF\x0E\x07\x00hi\x00", 7));
    EXPECT_EQ(indexes, QList<uint16_t>{0});
}

TEST_F(TalkTest, ReplyLinesAreCutAtCrLfAndSentOneWaitApart) {
    store.writeSetting("Stored", "QueueTime", "10");
    talk.queue.SendReply("hello\r\nworld\r\n\r\na\nb\rc", false, "kim");
    EXPECT_EQ(sent(), QList<QByteArray>{"hello"});
    EXPECT_EQ(view.queue, (QStringList{"hello", "world", "abc"}));
    clock.advance(349); // 5 x 10 + 300
    EXPECT_EQ(sent().size(), 1);
    clock.advance(1);
    EXPECT_EQ(sent(), (QList<QByteArray>{"hello", "world"}));
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"hello", "world", "abc"}));
    EXPECT_TRUE(view.queue.isEmpty());
    EXPECT_EQ(view.sent, 3);
    EXPECT_EQ(store.readSetting("Stored", "Channel"), "3");
    EXPECT_EQ(console.logged, (QStringList{"<Zorva> hello", "<Zorva> world", "<Zorva> abc"}));
    const auto& echo = console.colorLines[0];
    EXPECT_EQ(echo[0].color, (Rgb{0, 128, 128}));
    EXPECT_EQ(echo[1].color, (Rgb{0, 255, 255}));
    EXPECT_EQ(echo[3].color, (Rgb{255, 255, 255}));
}

TEST_F(TalkTest, LineForms) {
    struct Case {
        const char* text;
        bool whisper;
        const char* target;
        bool focusForm;
        bool focus;
        QList<QByteArray> out;
    } cases[] = {
        {"", false, "Bob", true, false, {}},
        {"", true, "Bob", false, false, {}},
        {"hi", true, "Bob", false, false, {"/w Bob hi"}},
        {"hi there. ", false, "Bob", true, true, {"bob, hi there. "}},
        {"hi there. ", false, "Bob", true, false, {"hi there. "}},
        // Whispers and typed lines keep their form with the focus flag on.
        {"hi", true, "Bob", false, true, {"/w Bob hi"}},
        {"/j x", false, "", false, true, {"/j x"}},
        {"a, /b", false, "", false, false, {"a, /b"}},
        {"one glad you find this amusing two\r\nkept", false, "", false, false, {"kept"}},
        {"x\0y", false, "", false, false, {"x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        packets.clear();
        settings.useFocus = c.focus;
        talk.queue.SendReply(c.text, c.whisper, c.target, c.focusForm);
        clock.advance(60000);
        EXPECT_EQ(sent(), c.out);
    }
}

TEST_F(TalkTest, CommandsAndWhispersAreCountedButNotEchoed) {
    talk.sendReply("/j somewhere", false, "");
    clock.advance(60000);
    talk.queue.SendReply("hi", true, "Bob");
    EXPECT_EQ(sent(), (QList<QByteArray>{"/j somewhere", "/w Bob hi"}));
    EXPECT_TRUE(console.lines.isEmpty());
    EXPECT_TRUE(console.logged.isEmpty());
    EXPECT_EQ(store.readSetting("Stored", "Channel"), "");
    EXPECT_EQ(view.sent, 2);
}

class PacingTest : public TalkTest {
  protected:
    // Queues the lines at once, lets the queue run dry and returns the
    // times of the sends, relative to the first.
    QList<uint32_t> run(const QList<QByteArray>& lines) {
        sendTicks.clear();
        for (const QByteArray& line : lines)
            talk.queue.AddQueue(line);
        clock.advance(24u * 3600 * 1000);
        QList<uint32_t> out;
        for (uint32_t tick : sendTicks)
            out.append(tick - sendTicks.first());
        return out;
    }
};

TEST_F(PacingTest, WaitsGrowWithLengthPreviousLengthAndBurst) {
    store.writeSetting("Stored", "QueueTime", "10");
    clock.set(200000); // more than two minutes of quiet
    // 20 x 10 + 0 + 1 x 300, then 30 x 10 + 20 x 30 + 2 x 300
    EXPECT_EQ(run({QByteArray(20, 'a'), QByteArray(30, 'b'), "c"}),
              (QList<uint32_t>{0, 500, 2000}));
}

TEST_F(PacingTest, QueueTimeSettingForms) {
    struct Case {
        const char* queueTime;
        QList<uint32_t> times;
    } cases[] = {
        {nullptr, {0, 300, 1020}}, // missing: 0 + 0 + 300, then 0 + 4 x 30 + 600
        {"", {0, 300, 1020}},      {"2.5x", {0, 310, 1035}}, // 10 + 300, then 5 + 120 + 600
        {"0.125", {0, 300, 1020}},                           // 0.5 rounds to 0
        {"0.375", {0, 302, 1023}},                           // 1.5 rounds to 2, 120.75 to 121
        {"0.625", {0, 302, 1023}},                           // 2.5 rounds to 2
        {"-1000", {0, 0, 0}},                                // a negative wait is no wait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queueTime ? c.queueTime : "(missing)");
        run({""}); // the previous line is empty
        clock.advance(200000);
        store.values.clear();
        if (c.queueTime)
            store.writeSetting("Stored", "QueueTime", c.queueTime);
        EXPECT_EQ(run({"abcd", "xy", "z"}), c.times);
    }
}

TEST_F(PacingTest, BurstCounterCapsAtFortyAndSaturates) {
    store.writeSetting("Stored", "QueueTime", "0");
    clock.advance(200000);
    talk.queue.QueueDelay(false, ""); // a fresh base, the counter at 1
    talk.queue.setBurstCount(40);
    EXPECT_EQ(run({"a", "b"}), (QList<uint32_t>{0, 12000}));
    EXPECT_EQ(talk.queue.burstCount(), 40);
    EXPECT_EQ(talk.queue.QueueDelay(true, {}), 0u);
    EXPECT_EQ(talk.queue.burstCount(), 41);
    talk.queue.setBurstCount(254);
    talk.queue.QueueDelay(true, {});
    talk.queue.QueueDelay(true, {});
    EXPECT_EQ(talk.queue.burstCount(), 255);
}

TEST_F(PacingTest, BurstDecaysAndResetsAcrossTheTickWrap) {
    store.writeSetting("Stored", "QueueTime", "0");
    struct Case {
        uint32_t later; // after the first of three lines; the wrap lies in between
        uint32_t wait;  // after the fourth line
    } cases[] = {
        {14500, 30 + 2 * 300},  // two credits decayed: 3 - 2 + 1
        {6999, 30 + 4 * 300},   // none yet
        {130000, 30 + 1 * 300}, // more than two minutes: starts afresh
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.later);
        const uint32_t start = 0xFFFFFFFFu - 5000;
        clock.set(start - 200000);
        talk.queue.QueueDelay(false, ""); // let the two-minute reset clear the counter
        clock.advance(200000);
        EXPECT_EQ(run({"a", "b", "c"}), (QList<uint32_t>{0, 300, 930}));
        clock.set(start + c.later);
        EXPECT_EQ(run({"d", "e"}), (QList<uint32_t>{0, c.wait}));
    }
}

TEST_F(PacingTest, ClearDuringAWaitKeepsTheNextLine) {
    talk.queue.AddQueue("a");
    talk.queue.AddQueue("b");
    talk.queue.ClearQueue();
    EXPECT_TRUE(view.queue.isEmpty());
    talk.queue.AddQueue("c"); // joins while "a" still waits
    EXPECT_EQ(view.queue, QStringList{"c"});
    clock.advance(60000);
    EXPECT_EQ(sent(), (QList<QByteArray>{"a", "c"}));
    EXPECT_TRUE(view.queue.isEmpty());
    EXPECT_FALSE(talk.queue.busy());
}

TEST_F(PacingTest, VeryLongLinesAndHugeSettingsDoNotFail) {
    store.writeSetting("Stored", "QueueTime", "0");
    clock.advance(200000);
    // The previous length is held at 16 bits: 65535 x 30 + 2 x 300.
    const QList<uint32_t> times = run({QByteArray(70000, 'a'), "b", "c"});
    ASSERT_EQ(times.size(), 3);
    EXPECT_EQ(times[2] - times[1], 65535u * 30 + 600);

    store.writeSetting("Stored", "QueueTime", QString("1") + QString(300, QChar(u'0')));
    sendTicks.clear();
    talk.queue.AddQueue("a");
    talk.queue.AddQueue("b");
    clock.advance(uint32_t(INT32_MAX)); // the longest wait the timer takes
    ASSERT_EQ(sendTicks.size(), 2);
    EXPECT_EQ(sendTicks[1] - sendTicks[0], uint32_t(INT32_MAX));
}

// The QueueTime shipped in Config.ini, or the value we recommend for it.
double shippedQueueTime() {
    QFile file(TALK_SHIPPED_CONFIG);
    if (file.open(QIODevice::ReadOnly)) {
        bool inStored = false;
        for (QByteArray line : file.readAll().split('\n')) {
            line = line.trimmed();
            if (line.startsWith('['))
                inStored = line.toLower() == "[stored]";
            else if (inStored && line.toLower().startsWith("queuetime"))
                return talvoro::lenientNumber(QString::fromLatin1(line.mid(line.indexOf('=') + 1)));
        }
    }
    std::printf("Config.ini not shipped yet: pacing checked with QueueTime 80\n");
    return 80;
}

TEST_F(PacingTest, ShippedQueueTimeKeepsABurstUnderTheFloodLimit) {
    const double q = shippedQueueTime();
    store.writeSetting("Stored", "QueueTime", QString::number(q));
    // Short lines count once each against the server's limit of four lines
    // in any five seconds.
    for (int length : {5, 10, 20, 30, 40}) {
        SCOPED_TRACE(::testing::Message() << "QueueTime " << q << ", lines of " << length);
        clock.advance(200000);
        const QList<uint32_t> times = run(QList<QByteArray>(10, QByteArray(length, 'x')));
        ASSERT_EQ(times.size(), 10);
        for (int i = 0; i + 4 < times.size(); ++i)
            EXPECT_GT(times[i + 4] - times[i], 5000u) << "window from line " << i;
    }
}

} // namespace
} // namespace talvoro::talk::testing
